// Guest memory: fixed host address ranges that are the guest's address space, the
// guest-visible map of memory regions, and never-freed kernel blocks.
#pragma once
#include <vector>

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

// Which mapping call made a range, so the unmapping calls undo only their own kind.
enum class MapOwner : u32 {
  kNone = 0,  // the runtime's own records, the heap
  kPhysical,  // MapPhysicalMemory
  kMirror,    // MapMemory: origin is the source address of the range's base
  kShared,    // MapSharedMemory
  kTransfer,  // MapTransferMemory: origin is the transfer memory's address at the base
};

struct VmRegion {
  u64 base;
  u64 size;
  u32 state;
  u32 perm;
};

// A piece of the map as the mapping calls see it: the region and who made it.
struct VmPiece : VmRegion {
  MapOwner owner = MapOwner::kNone;
  u64 origin = 0;
};

// Reserves the six regions and seeds the region map. Later calls do nothing.
void memory_init();

// Records [addr, addr+size) with a state and permission, replacing what overlapped
// it; state 0 makes the range free. Neighbouring records are never merged.
void vm_set(u64 addr, u64 size, u32 state, u32 perm);
// The same for a range a mapping call makes, remembering who made it and from where.
void vm_map(u64 addr, u64 size, u32 state, u32 perm, MapOwner owner, u64 origin = 0);

// The region that holds addr (a free range when no record does).
VmRegion vm_query(u64 addr);
// The same without waiting: false when the map is locked (for the crash path, which
// may run while the crashed thread holds the map's lock).
bool vm_try_query(u64 addr, VmRegion& out);
// The records and free gaps that cover [addr, addr+size), cut to it, in address order
// (an origin moves with the cut). Empty for size 0 or a range that wraps around.
std::vector<VmPiece> vm_ranges(u64 addr, u64 size);

// Whether the guest may hand the runtime [addr, addr+size) to read, or to read and
// write: every byte lies in a mapped range with that permission or in a kernel block.
// An empty range always may; a range that wraps around never. With no_wait (the crash
// and hang paths, which may run while a stopped thread holds the map's lock), a locked
// map counts as unreadable.
bool guest_readable(u64 addr, u64 size, bool no_wait = false);
bool guest_writable(u64 addr, u64 size);

// Whether some byte of [addr, addr+size) lies in one of the guest's regions without
// being readable guest memory: memory released after a pointer into it was taken. Bytes
// outside the regions (the runtime's own) never count. Ask it holding a MemoryUse, so
// the answer stays true while the caller reads.
bool guest_released(u64 addr, u64 size);
// A count that moves with every change of the map: what a caller learnt from the map
// stays true while it stands still.
u64 vm_generation();

// Guest memory the runtime checked stays until the runtime is done with it: while a
// MemoryUse lives on any thread, unmapping and heap shrinking wait (a MemoryRelease
// waits for every use to end and holds new ones back while it releases). Uses nest
// within a thread and cost an atomic operation on each side; new uses never wait for a release that
// is still waiting, so a thread may take one while others hold theirs. Never take a
// use under the kernel lock (a release takes that lock), nor sleep on other guest
// threads while holding one: their unmapping calls would wait for it.
class MemoryUse {
 public:
  MemoryUse();
  ~MemoryUse();
  MemoryUse(const MemoryUse&) = delete;
  MemoryUse& operator=(const MemoryUse&) = delete;
};
class MemoryRelease {
 public:
  MemoryRelease();
  ~MemoryRelease();
  MemoryRelease(const MemoryRelease&) = delete;
  MemoryRelease& operator=(const MemoryRelease&) = delete;

 private:
  u32 own_ = 0;  // the use this thread itself holds, if any
};
// Whether this thread holds a MemoryUse (or runs a MemoryRelease): a check of guest
// memory made without one may be stale before the first byte is read.
bool memory_use_held();

// Host page commit and release of guest ranges; they do not touch the map.
bool commit(u64 addr, u64 size);
bool decommit(u64 addr, u64 size);

// A committed, zero-filled, never-freed block of the kernel region; align is a
// power of two. Fatal when the region is exhausted.
u64 kernel_alloc(u64 size, u64 align);

}  // namespace nx
