// Shared pieces of the real-device tests: the run's log and the validation check
// (tests/support/vk_validation.h), and a small compute pipeline that fills a storage buffer.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <vulkan/vulkan_core.h>

#include "tests/support/vk_validation.h"

namespace nx::test {

// A compute pipeline whose one storage buffer (set 0, binding 0) gets 3 * i + 1 in its
// first 64 words from one work group.
struct FillPipeline {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool make();
  // Binds `buffer` at `offset` (256 bytes) through a set from the current pool and
  // records the dispatch; false when no set could be had.
  bool record(VkCommandBuffer cb, VkBuffer buffer, unsigned long long offset);
};

}  // namespace nx::test
