// Memory statistics of the Vulkan images behind guest textures, and the cache of
// released images kept for reuse.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

struct ImageMemoryStats {
  u64 live_bytes = 0;
  u64 peak_bytes = 0;
  u64 live_count = 0;
  u64 allocations = 0;
  u64 frees = 0;
  u64 shared_live_bytes = 0;  // placed in shared system memory
  u64 shared_count = 0;
};

ImageMemoryStats gpu_image_memory_stats();
// Queues every cached released image for freeing once the GPU is done with it;
// returns the bytes queued. Any thread.
u64 trim_reusable_image_cache();

}  // namespace nx::nvn
