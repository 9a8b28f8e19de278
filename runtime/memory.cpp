#include "runtime/memory.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx {
namespace {

struct Record {
  u64 size;
  u32 state;
  u32 perm;
  MapOwner owner = MapOwner::kNone;
  u64 origin = 0;  // for a mirror or transfer mapping: the source of the record's base
};

// The record for the part of rec (at base) that starts at from.
Record cut(const Record& rec, u64 base, u64 from, u64 size) {
  Record r = rec;
  r.size = size;
  if (r.owner == MapOwner::kMirror || r.owner == MapOwner::kTransfer) r.origin += from - base;
  return r;
}

// Only ranges that are not free; a range with no record is free.
std::map<u64, Record> g_vm;
u64 g_kernel_next = kKernelBase;
std::mutex g_vm_lock;
std::atomic<u64> g_vm_generation{0};

constexpr u64 kLowEnd = 0x8000000;  // below this the guest sees free memory of its own

void set_locked(u64 addr, u64 size, const Record& with) {
  g_vm_generation.fetch_add(1, std::memory_order_release);
  u64 end = addr + size;
  if (end < addr) end = ~0ull;  // a range past the top stops at the top
  auto it = g_vm.upper_bound(addr);
  if (it != g_vm.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second.size > addr) it = prev;
  }
  while (it != g_vm.end() && it->first < end) {
    u64 base = it->first;
    Record rec = it->second;
    u64 rec_end = base + rec.size;
    it = g_vm.erase(it);
    if (base < addr) g_vm[base] = cut(rec, base, base, addr - base);
    if (rec_end > end) {
      g_vm[end] = cut(rec, base, end, rec_end - end);
      break;
    }
  }
  if (with.state != kMemFree && end > addr) {
    Record r = with;
    r.size = end - addr;
    g_vm[addr] = r;
  }
}

}  // namespace

void memory_init() {
  static const struct {
    const char* name;
    u64 base, size;
  } kRegions[] = {
      {"modules", kModulesBase, kModulesSize}, {"heap", kHeapBase, kHeapSize},
      {"alias", kAliasBase, kAliasSize},       {"stack", kStackBase, kStackSize},
      {"kernel", kKernelBase, kKernelSize},    {"thunks", kThunkBase, kThunkSize},
  };
  // Once per process; a second caller waits for the first to finish.
  static const bool ready = [] {
    for (const auto& r : kRegions) {
      if (!plat::reserve(r.base, r.size))
        fatal("cannot reserve %s at %llx (+%llx): the range is in use", r.name,
              (unsigned long long)r.base, (unsigned long long)r.size);
    }
    vm_set(kLowEnd, kAliasBase - kLowEnd, kMemInaccessible, 0);
    vm_set(0x6900000000, kAddressSpaceEnd - 0x6900000000, kMemInaccessible, 0);
    return true;
  }();
  (void)ready;
}

void vm_set(u64 addr, u64 size, u32 state, u32 perm) {
  if (size == 0) return;
  std::lock_guard<std::mutex> lock(g_vm_lock);
  set_locked(addr, size, Record{0, state, perm});
}

void vm_map(u64 addr, u64 size, u32 state, u32 perm, MapOwner owner, u64 origin) {
  if (size == 0) return;
  std::lock_guard<std::mutex> lock(g_vm_lock);
  set_locked(addr, size, Record{0, state, perm, owner, origin});
}

namespace {

VmPiece piece_locked(u64 addr) {
  auto next = g_vm.upper_bound(addr);
  u64 free_base;
  if (next != g_vm.begin()) {
    auto it = std::prev(next);
    u64 end = it->first + it->second.size;
    if (addr < end) {
      const Record& r = it->second;
      VmPiece p;
      p.base = it->first, p.size = r.size, p.state = r.state, p.perm = r.perm;
      p.owner = r.owner, p.origin = r.origin;
      return p;
    }
    free_base = end;
  } else {
    free_base = addr < kLowEnd ? 0 : kLowEnd;
  }
  u64 free_end = next != g_vm.end() ? next->first : kAddressSpaceEnd;
  if (free_base == 0 && free_end > kLowEnd) free_end = kLowEnd;
  if (free_end <= free_base) free_end = ~0ull;  // above the guest address space
  VmPiece p;
  p.base = free_base, p.size = free_end - free_base, p.state = kMemFree, p.perm = 0;
  return p;
}

VmRegion query_locked(u64 addr) { return piece_locked(addr); }

}  // namespace

VmRegion vm_query(u64 addr) {
  std::lock_guard<std::mutex> lock(g_vm_lock);
  return query_locked(addr);
}

bool vm_try_query(u64 addr, VmRegion& out) {
  std::unique_lock<std::mutex> lock(g_vm_lock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  out = query_locked(addr);
  return true;
}

std::vector<VmPiece> vm_ranges(u64 addr, u64 size) {
  std::vector<VmPiece> out;
  u64 end = addr + size;
  if (size == 0 || end < addr) return out;
  std::lock_guard<std::mutex> lock(g_vm_lock);
  for (u64 a = addr; a < end;) {
    VmPiece r = piece_locked(a);
    u64 r_end = r.base + r.size < r.base ? ~0ull : r.base + r.size;
    u64 to = r_end < end ? r_end : end;
    if (r.owner == MapOwner::kMirror || r.owner == MapOwner::kTransfer) r.origin += a - r.base;
    r.base = a;
    r.size = to - a;
    out.push_back(r);
    if (to <= a) break;
    a = to;
  }
  return out;
}

namespace {

// Kernel blocks are committed from the region's start up to the bump pointer and are
// never in the map; everything else must be mapped with the permission.
bool guest_access(u64 addr, u64 size, u32 perm, bool no_wait) {
  u64 end = addr + size;
  if (size == 0) return true;
  if (end < addr) return false;
  std::unique_lock<std::mutex> lock(g_vm_lock, std::defer_lock);
  if (!no_wait) lock.lock();
  else if (!lock.try_lock()) return false;
  for (u64 a = addr; a < end;) {
    if (a >= kKernelBase && a < g_kernel_next) {
      a = g_kernel_next;
      continue;
    }
    VmRegion r = query_locked(a);
    if (r.state == kMemFree || r.state == kMemInaccessible || (r.perm & perm) != perm) return false;
    u64 r_end = r.base + r.size;
    if (r_end <= a) return false;
    a = r_end;
  }
  return true;
}

}  // namespace

bool guest_readable(u64 addr, u64 size, bool no_wait) {
  return guest_access(addr, size, kPermR, no_wait);
}

bool guest_writable(u64 addr, u64 size) { return guest_access(addr, size, kPermR | kPermW, false); }

bool guest_released(u64 addr, u64 size) {
  static constexpr u64 kRegions[][2] = {{kModulesBase, kModulesSize}, {kHeapBase, kHeapSize},
                                        {kAliasBase, kAliasSize},     {kStackBase, kStackSize},
                                        {kKernelBase, kKernelSize},   {kThunkBase, kThunkSize}};
  if (size == 0) return false;
  const u64 end = addr + size < addr ? ~0ull : addr + size;
  for (const auto& [base, length] : kRegions) {
    const u64 from = std::max(addr, base), to = std::min(end, base + length);
    if (from < to && !guest_readable(from, to - from)) return true;
  }
  return false;
}

u64 vm_generation() { return g_vm_generation.load(std::memory_order_acquire); }

bool commit(u64 addr, u64 size) { return plat::commit(addr, size); }

bool decommit(u64 addr, u64 size) { return plat::decommit(addr, size); }

u64 kernel_alloc(u64 size, u64 align) {
  // The fatal stops run after the lock is released, so the exit path can still
  // read the map.
  u64 block = 0, rounded = 0;
  bool exhausted = false, committed = true;
  {
    std::lock_guard<std::mutex> lock(g_vm_lock);
    if (align == 0) align = 1;
    u64 start = (g_kernel_next + align - 1) & ~(align - 1);
    rounded = (size + 0xFFF) & ~u64(0xFFF);
    if (rounded < size || start < g_kernel_next || start + rounded < start ||
        start + rounded > kKernelBase + kKernelSize) {
      exhausted = true;
    } else {
      // The alignment gap is committed too, so everything below the bump pointer is.
      u64 from = g_kernel_next;
      g_kernel_next = start + rounded;
      block = start;
      if (g_kernel_next > from) committed = plat::commit(from, g_kernel_next - from);
    }
  }
  if (exhausted) fatal("kernel region exhausted");
  if (!committed) fatal("kernel_alloc commit failed");
  return block;
}

}  // namespace nx
