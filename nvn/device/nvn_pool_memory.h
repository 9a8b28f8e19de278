// Host memory of one command pool. The driver allocates every recorded command through
// its pool's callbacks and frees them when the pool is reset. A pool is used by one
// thread at a time (the recorder, or the janitor resetting it after the recorder handed
// it over), so free lists per size class need no lock, and what the janitor frees is
// reused by the recorder without crossing malloc's per-thread caches.
#pragma once
#include <cstddef>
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
  // Allocations served so far, and blocks handed out and not yet freed.
  u64 served() const { return served_; }
  u64 live() const { return live_; }

  void* allocate(size_t size, size_t alignment);
  void* reallocate(void* original, size_t size, size_t alignment);
  void release(void* memory);

 private:
  static constexpr u32 kClasses = 40;
  void* take(u32 cls);

  VkAllocationCallbacks callbacks_{};
  void* free_[kClasses] = {};
  std::vector<void*> slabs_;
  u8* bump_ = nullptr;
  u8* bump_end_ = nullptr;
  u64 served_ = 0;
  u64 live_ = 0;
};

}  // namespace nx::nvn
