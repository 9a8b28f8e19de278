#include "runtime/memory.h"

#include <map>
#include <mutex>

#include "platform/plat.h"
#include "runtime/log.h"

namespace nx {
namespace {

struct Record {
  u64 size;
  u32 state;
  u32 perm;
};

// Only ranges that are not free; a range with no record is free.
std::map<u64, Record> g_vm;
u64 g_kernel_next = kKernelBase;
std::mutex g_vm_lock;

constexpr u64 kLowEnd = 0x8000000;  // below this the guest sees free memory of its own

void set_locked(u64 addr, u64 size, u32 state, u32 perm) {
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
    if (base < addr) g_vm[base] = Record{addr - base, rec.state, rec.perm};
    if (rec_end > end) {
      g_vm[end] = Record{rec_end - end, rec.state, rec.perm};
      break;
    }
  }
  if (state != kMemFree && end > addr) g_vm[addr] = Record{end - addr, state, perm};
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
  set_locked(addr, size, state, perm);
}

namespace {

VmRegion query_locked(u64 addr) {
  auto next = g_vm.upper_bound(addr);
  u64 free_base;
  if (next != g_vm.begin()) {
    auto it = std::prev(next);
    u64 end = it->first + it->second.size;
    if (addr < end) return VmRegion{it->first, it->second.size, it->second.state, it->second.perm};
    free_base = end;
  } else {
    free_base = addr < kLowEnd ? 0 : kLowEnd;
  }
  u64 free_end = next != g_vm.end() ? next->first : kAddressSpaceEnd;
  if (free_base == 0 && free_end > kLowEnd) free_end = kLowEnd;
  if (free_end <= free_base) free_end = ~0ull;  // above the guest address space
  return VmRegion{free_base, free_end - free_base, kMemFree, 0};
}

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
      g_kernel_next = start + rounded;
      block = start;
      if (rounded) committed = plat::commit(block, rounded);
    }
  }
  if (exhausted) fatal("kernel region exhausted");
  if (!committed) fatal("kernel_alloc commit failed");
  return block;
}

}  // namespace nx
