// GPU diagnostics the submission path calls: profiles, zero-draw statistics,
// snapshots, dumps and traces. All off unless their switches are set.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

bool gpu_profile_on();
void gpu_profile_begin(VkCommandBuffer cb);
void gpu_profile_mark(VkCommandBuffer cb, const char* label);
void gpu_profile_collect();
bool zero_draws_on();
void zero_draws_begin_submit(VkCommandBuffer cb);
void zero_draws_collect();
bool debug_snapshots_pending();
void debug_dump_requested(u64 frame);

namespace replay {
void trace_nan_write_back(const u8* source, const u8* destination, u64 size);
}  // namespace replay

}  // namespace nx::nvn
