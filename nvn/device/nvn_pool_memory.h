// Host memory of one command pool. The driver allocates every recorded command through
// its pool's callbacks and frees them when the pool is reset. A pool is used by one
// thread at a time (the recorder, or the janitor resetting it after the recorder handed
// it over), so nothing here takes a lock, and what the janitor frees is reused by the
// recorder without crossing malloc's per-thread caches.
//
// Blocks are cut one after another from slabs. The driver names no command buffer in its
// calls (it allocates its commands with the object scope, as it does the command buffers
// themselves), so a slab is not emptied by a reset but by counting: a free only counts
// its slab down, and a slab whose last block is freed is cut from its start again. The
// command buffers, which outlive resets, only keep their own slab from being reused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

class PoolMemory {
 public:
  PoolMemory();
  ~PoolMemory();
  PoolMemory(const PoolMemory&) = delete;
  PoolMemory& operator=(const PoolMemory&) = delete;

  // To pass as pAllocator when the pool is made (and destroyed).
  const VkAllocationCallbacks* callbacks() const { return &callbacks_; }
  // Allocations served so far, blocks handed out and not yet freed, and the slabs held
  // (every slab is kept for reuse until the pool's memory goes).
  u64 served() const { return served_; }
  u64 live() const { return live_; }
  u64 slabs() const { return slabs_.size(); }

  void* allocate(size_t size, size_t alignment);
  void* reallocate(void* original, size_t size, size_t alignment);
  void release(void* memory);

  struct Slab;

 private:
  void* allocate_slow(size_t size, size_t alignment);
  // Hands out the current slab's block at `payload`, ending at `end`.
  void* cut(uintptr_t payload, uintptr_t end, size_t size);
  bool next_slab();

  VkAllocationCallbacks callbacks_{};
  std::vector<Slab*> slabs_;
  Slab* current_ = nullptr;
  Slab* spare_ = nullptr;  // emptied slabs, linked through their headers
  u8* bump_ = nullptr;
  u8* bump_end_ = nullptr;
  u64 served_ = 0;
  u64 live_ = 0;
};

}  // namespace nx::nvn
