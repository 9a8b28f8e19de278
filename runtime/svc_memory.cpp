// The memory supervisor calls: heap, mappings, shared and transfer memory, queries.
#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/svc.h"

namespace nx {
namespace {

constexpr u64 kGiB = 1ull << 30;

std::mutex g_heap_lock;  // one heap resize at a time

bool within(u64 addr, u64 size, u64 base, u64 region_size) {
  return addr >= base && size <= region_size && addr - base <= region_size - size;
}

// The regions where the guest's mappings may go: its heap region and the alias and
// stack regions. Module, kernel and thunk memory belongs to the runtime.
bool mapping_target(u64 addr, u64 size) {
  return within(addr, size, kHeapBase, kHeapSize) ||
         within(addr, size, kAliasBase, kStackBase + kStackSize - kAliasBase);
}

// Whether the region map shows every byte of [addr, addr + size) with perm.
bool accessible(u64 addr, u64 size, u32 perm) {
  if (addr + size < addr) return false;
  for (u64 a = addr, end = addr + size; a < end;) {
    VmRegion r = vm_query(a);
    if (r.state == kMemFree || (r.perm & perm) != perm || r.size == 0) return false;
    a = r.base + r.size;
  }
  return true;
}

// The checks every mapping call makes on its target before touching it.
u32 check_target(u64 addr, u64 size) {
  if (size == 0) return kResultInvalidSizeArg;
  return mapping_target(addr, size) ? 0 : kResultInvalidAddress;
}

void copy(u64 dst, u64 src, u64 size) {
  if (size) std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), size);
}

}  // namespace

u32 set_heap_size(u64 size, u64& address_out) {
  if (size > kHeapSize) return kResultOutOfMemory;
  std::lock_guard<std::mutex> lock(g_heap_lock);
  u64 old = kstate::g_heap_size.load();
  if (size > old) {
    if (!commit(kHeapBase + old, size - old)) return kResultLimitReached;
  } else if (size < old) {
    // Whole pages above the new end only: a partial last page keeps its contents.
    u64 from = (kHeapBase + size + 0xFFF) & ~u64(0xFFF);
    if (from < kHeapBase + old) decommit(from, kHeapBase + old - from);
  }
  vm_set(kHeapBase, kHeapSize, kMemInaccessible, 0);
  if (size) vm_set(kHeapBase, size, kMemNormal, kPermR | kPermW);
  kstate::g_heap_size.store(size);
  if (size != old)
    log("memory: guest heap changed %.2f -> %.2f GiB", double(old) / kGiB, double(size) / kGiB);
  address_out = kHeapBase;
  return 0;
}

u32 map_memory(u64 dst, u64 src, u64 size) {
  if (u32 r = check_target(dst, size)) return r;
  if (!accessible(src, size, kPermR)) return kResultInvalidAddress;
  if (!commit(dst, size)) return kResultOutOfMemory;
  copy(dst, src, size);
  vm_set(dst, size, (dst >> 32) == (kStackBase >> 32) ? kMemStack : kMemTransferred,
         kPermR | kPermW);
  return 0;
}

u32 unmap_memory(u64 dst, u64 src, u64 size) {
  if (u32 r = check_target(dst, size)) return r;
  if (!accessible(dst, size, kPermR) || !accessible(src, size, kPermW))
    return kResultInvalidAddress;
  copy(src, dst, size);
  decommit(dst, size);
  vm_set(dst, size, kMemFree, 0);
  return 0;
}

void query_memory(u64 record, u64 address) {
  VmRegion r = vm_query(address);
  u8 rec[40] = {};
  std::memcpy(rec + 0, &r.base, 8);
  std::memcpy(rec + 8, &r.size, 8);
  std::memcpy(rec + 16, &r.state, 4);
  std::memcpy(rec + 24, &r.perm, 4);  // attribute at 20 and the counts stay 0
  std::memcpy(reinterpret_cast<void*>(record), rec, sizeof rec);
}

u32 map_physical_memory(u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  if (!commit(address, size)) return kResultOutOfMemory;
  vm_set(address, size, kMemNormal, kPermR | kPermW);
  return 0;
}

u32 unmap_physical_memory(u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  decommit(address, size);
  if (within(address, size, kAliasBase, kAliasSize)) vm_set(address, size, kMemFree, 0);
  else vm_set(address, size, kMemInaccessible, 0);
  return 0;
}

u32 map_shared_memory(KSharedMemory& memory, u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  if (!commit(address, size)) return kResultOutOfMemory;
  vm_set(address, size, kMemShared, kPermR | kPermW);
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
  if (!accessible(tm->address, n, kPermR)) return kResultInvalidAddress;
  if (!commit(address, size)) return kResultOutOfMemory;
  copy(address, tm->address, n);
  vm_set(address, size, kMemTransferred, kPermR | kPermW);
  return 0;
}

u32 unmap_transfer_memory(u32 handle, u64 address, u64 size) {
  if (u32 r = check_target(address, size)) return r;
  if (auto tm = handle_get_as<KTransferMemory>(handle)) {
    u64 n = tm->size < size ? tm->size : size;
    if (accessible(address, n, kPermR) && accessible(tm->address, n, kPermW))
      copy(tm->address, address, n);
  }
  decommit(address, size);
  vm_set(address, size, kMemFree, 0);
  return 0;
}

}  // namespace nx
