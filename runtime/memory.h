// Guest memory: fixed host address ranges that are the guest's address space, the
// guest-visible map of memory regions, and never-freed kernel blocks.
#pragma once
#include "runtime/types.h"

namespace nx {

// The fixed regions (guest addresses are host addresses).
constexpr u64 kModulesBase = 0x4000000000, kModulesSize = 0x20000000;
constexpr u64 kHeapBase = 0x5000000000, kHeapSize = 0x180000000;
constexpr u64 kAliasBase = 0x5800000000, kAliasSize = 0x1000000000;
constexpr u64 kStackBase = 0x6800000000, kStackSize = 0x100000000;
constexpr u64 kKernelBase = 0x6A00000000, kKernelSize = 0x100000000;
constexpr u64 kThunkBase = 0x6F00000000, kThunkSize = 0x100000;
constexpr u64 kAddressSpaceEnd = 0x8000000000;

// The console's memory states the runtime uses.
enum MemState : u32 {
  kMemFree = 0,
  kMemCode = 3,
  kMemCodeData = 4,
  kMemNormal = 5,
  kMemShared = 6,
  kMemStack = 0xB,
  kMemTransferred = 0xE,
  kMemInaccessible = 0x10,
};

// Permission bits.
constexpr u32 kPermR = 1, kPermW = 2, kPermX = 4;

struct VmRegion {
  u64 base;
  u64 size;
  u32 state;
  u32 perm;
};

// Reserves the six regions and seeds the region map. Later calls do nothing.
void memory_init();

// Records [addr, addr+size) with a state and permission, replacing what overlapped
// it; state 0 makes the range free. Neighbouring records are never merged.
void vm_set(u64 addr, u64 size, u32 state, u32 perm);

// The region that holds addr (a free range when no record does).
VmRegion vm_query(u64 addr);
// The same without waiting: false when the map is locked (for the crash path, which
// may run while the crashed thread holds the map's lock).
bool vm_try_query(u64 addr, VmRegion& out);

// Host page commit and release of guest ranges; they do not touch the map.
bool commit(u64 addr, u64 size);
bool decommit(u64 addr, u64 size);

// A committed, zero-filled, never-freed block of the kernel region; align is a
// power of two. Fatal when the region is exhausted.
u64 kernel_alloc(u64 size, u64 align);

}  // namespace nx
