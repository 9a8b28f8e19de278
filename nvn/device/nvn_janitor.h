// The "nvn janitor" thread: resets retired frame slots' pools off the recording
// thread, and the optional per-part GPU busy times (NX_GPU_PROFILE=3).
#pragma once
#include <atomic>
#include <functional>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// NX_JANITOR unset or not beginning with '0'.
bool janitor_on();
// Queues a job; the thread starts with the first one. Jobs run in order.
void janitor_run(std::function<void()> job);
// Returns once `flag` is true: a short spin with yields, then a wait.
void janitor_wait(const std::atomic<bool>& flag);

// NX_GPU_PROFILE is 3.
bool gpu_busy_on();
void gpu_busy_part_begin(u32 slot, u32 part, VkCommandBuffer cb);
void gpu_busy_part_end(u32 slot, u32 part, VkCommandBuffer cb);
void gpu_busy_retired(u32 slot, u32 queued);
void gpu_busy_log(u64 frames);

}  // namespace nx::nvn
