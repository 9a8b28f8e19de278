// The memory supervisor calls: heap, mappings, shared and transfer memory, queries.
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "runtime/thread.h"

namespace nx {
namespace {

constexpr u64 kGiB = 1ull << 30;

std::mutex g_heap_lock;  // one heap resize at a time
// One mapping call at a time, so the states a call checks are the states it changes.
std::mutex g_map_lock;

bool within(u64 addr, u64 size, u64 base, u64 region_size) {
  return addr >= base && size <= region_size && addr - base <= region_size - size;
}

// The regions where the guest's mappings may go: its heap region and the alias and
// stack regions. Module, kernel and thunk memory belongs to the runtime.
bool mapping_target(u64 addr, u64 size) {
  return within(addr, size, kHeapBase, kHeapSize) ||
         within(addr, size, kAliasBase, kStackBase + kStackSize - kAliasBase);
}

bool in_alias(u64 addr, u64 size) { return within(addr, size, kAliasBase, kAliasSize); }

// The checks every mapping call makes on its target before touching it: whole pages
// (the host commits and releases whole pages) inside the guest's mapping regions.
u32 check_target(u64 addr, u64 size) {
  if (size == 0 || (size & 0xFFF)) return kResultInvalidSizeArg;
  if (addr & 0xFFF) return kResultInvalidAddress;
  return mapping_target(addr, size) ? 0 : kResultInvalidAddress;
}

// Whether every piece of [addr, addr + size) passes ok.
template <class Ok>
bool every(u64 addr, u64 size, Ok ok) {
  for (const VmPiece& r : vm_ranges(addr, size))
    if (!ok(r)) return false;
  return true;
}

bool is_free(const VmPiece& r) { return r.state == kMemFree; }

// Heap or physical memory the guest owns outright: what MapMemory may mirror.
bool is_normal(const VmPiece& r) {
  return r.state == kMemNormal && (r.perm & (kPermR | kPermW)) == (kPermR | kPermW);
}

// Takes [addr, addr+size) from the guest, with a MemoryRelease held: under the kernel
// lock, so a mutex or condition word there is never touched after it has gone.
void release(u64 addr, u64 size, u32 state_after) {
  std::lock_guard<KernelLock> lk(kstate::g_k);
  release_waiters(addr, size);
  vm_set(addr, size, state_after, 0);
  decommit(addr, size);
}

void copy(u64 dst, u64 src, u64 size) {
  if (size) std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), size);
}

}  // namespace

std::mutex& heap_lock() { return g_heap_lock; }

u32 set_heap_size(u64 size, u64& address_out) {
  if (size > kHeapSize) return kResultOutOfMemory;
  std::lock_guard<std::mutex> lock(g_heap_lock);
  u64 old = kstate::g_heap_size.load();
  if (size > old) {
    if (!commit(kHeapBase + old, size - old)) return kResultLimitReached;
  } else if (size < old) {
    // Whole pages above the new end only: a partial last page keeps its contents.
    u64 from = (kHeapBase + size + 0xFFF) & ~u64(0xFFF);
    if (from < kHeapBase + old) {
      MemoryRelease r;
      release(from, kHeapBase + old - from, kMemInaccessible);
    }
  }
  vm_set(kHeapBase, kHeapSize, kMemInaccessible, 0);
  if (size) vm_set(kHeapBase, size, kMemNormal, kPermR | kPermW);
  kstate::g_heap_size.store(size);
  if (size != old)
    log("memory: guest heap changed %.2f -> %.2f GiB", double(old) / kGiB, double(size) / kGiB);
  address_out = kHeapBase;
  return 0;
}

// The destination must be free and the source the guest's own normal memory; the
// destination remembers its source, so only the matching unmap undoes it.
u32 map_memory(u64 dst, u64 src, u64 size) {
  if (u32 r = check_target(dst, size)) return r;
  if (src & 0xFFF || !within(src, size, 0, kAddressSpaceEnd)) return kResultInvalidAddress;
  std::lock_guard<std::mutex> lock(g_map_lock);
  MemoryUse use;  // the source may be heap a shrink would release
  if (!every(dst, size, is_free) || !every(src, size, is_normal)) return kResultInvalidMemoryState;
  if (!commit(dst, size)) return kResultOutOfMemory;
  copy(dst, src, size);
  vm_map(dst, size, (dst >> 32) == (kStackBase >> 32) ? kMemStack : kMemTransferred,
         kPermR | kPermW, MapOwner::kMirror, src);
  return 0;
}

u32 unmap_memory(u64 dst, u64 src, u64 size) {
  if (u32 r = check_target(dst, size)) return r;
  if (src & 0xFFF || !within(src, size, 0, kAddressSpaceEnd)) return kResultInvalidAddress;
  std::lock_guard<std::mutex> lock(g_map_lock);
  bool made_from_src = every(dst, size, [&](const VmPiece& r) {
    return r.owner == MapOwner::kMirror && r.origin == src + (r.base - dst);
  });
  MemoryRelease release_lock;
  if (!made_from_src || !every(src, size, is_normal)) return kResultInvalidMemoryState;
  copy(src, dst, size);
  release(dst, size, kMemFree);
  return 0;
}

u32 query_memory(u64 record, u64 address) {
  MemoryUse use;
  if (!guest_writable(record, 40)) return kResultInvalidPointer;
  VmRegion r = vm_query(address);
  u8 rec[40] = {};
  std::memcpy(rec + 0, &r.base, 8);
  std::memcpy(rec + 8, &r.size, 8);
  std::memcpy(rec + 16, &r.state, 4);
  std::memcpy(rec + 24, &r.perm, 4);  // attribute at 20 and the counts stay 0
  std::memcpy(reinterpret_cast<void*>(record), rec, sizeof rec);
  return 0;
}

// Physical memory goes only into the alias region, over free pages; pages it already
// backs stay as they are, as on the console.
u32 map_physical_memory(u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  if (!in_alias(address, size)) return kResultInvalidMemoryState;
  std::lock_guard<std::mutex> lock(g_map_lock);
  if (!every(address, size, [](const VmPiece& r) {
        return r.state == kMemFree || r.owner == MapOwner::kPhysical;
      }))
    return kResultInvalidMemoryState;
  if (!commit(address, size)) return kResultOutOfMemory;
  vm_map(address, size, kMemNormal, kPermR | kPermW, MapOwner::kPhysical);
  return 0;
}

// Releases only what MapPhysicalMemory made (free pages in the range are left free).
u32 unmap_physical_memory(u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  if (!in_alias(address, size)) return kResultInvalidMemoryState;
  std::lock_guard<std::mutex> lock(g_map_lock);
  std::vector<VmPiece> pieces = vm_ranges(address, size);
  for (const VmPiece& r : pieces)
    if (r.state != kMemFree && r.owner != MapOwner::kPhysical) return kResultInvalidMemoryState;
  MemoryRelease release_lock;
  for (const VmPiece& r : pieces)
    if (r.owner == MapOwner::kPhysical) release(r.base, r.size, kMemFree);
  return 0;
}

u32 map_shared_memory(KSharedMemory& memory, u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  std::lock_guard<std::mutex> lock(g_map_lock);
  if (!every(address, size, is_free)) return kResultInvalidMemoryState;
  if (!commit(address, size)) return kResultOutOfMemory;
  vm_map(address, size, kMemShared, kPermR | kPermW, MapOwner::kShared);
  // From now on the owning service writes straight into the guest's view.
  std::lock_guard<KernelLock> lk(kstate::g_k);
  copy(address, memory.backing, memory.size < size ? memory.size : size);
  memory.backing = address;
  return 0;
}

u32 map_transfer_memory(u32 handle, u64 address, u64 size) {
  auto tm = handle_get_as<KTransferMemory>(handle);
  if (!tm) return kResultInvalidHandle;
  if (u32 r = check_target(address, size)) return r;
  u64 n = tm->size < size ? tm->size : size;
  std::lock_guard<std::mutex> lock(g_map_lock);
  MemoryUse use;
  if (!guest_readable(tm->address, n)) return kResultInvalidAddress;
  if (!every(address, size, is_free)) return kResultInvalidMemoryState;
  if (!commit(address, size)) return kResultOutOfMemory;
  copy(address, tm->address, n);
  vm_map(address, size, kMemTransferred, kPermR | kPermW, MapOwner::kTransfer, tm->address);
  return 0;
}

u32 unmap_transfer_memory(u32 handle, u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  std::lock_guard<std::mutex> lock(g_map_lock);
  if (!every(address, size, [](const VmPiece& r) { return r.owner == MapOwner::kTransfer; }))
    return kResultInvalidMemoryState;
  MemoryRelease release_lock;
  if (auto tm = handle_get_as<KTransferMemory>(handle)) {
    u64 n = tm->size < size ? tm->size : size;
    bool from_tm = every(address, n, [&](const VmPiece& r) {
      return r.origin == tm->address + (r.base - address);
    });
    if (from_tm && guest_writable(tm->address, n)) copy(tm->address, address, n);
  }
  release(address, size, kMemFree);
  return 0;
}

}  // namespace nx
