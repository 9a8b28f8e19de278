// Shared pieces of the sampler tests: the device, and vkCreateSampler watched through its
// dispatch-table slot.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"
#include "tests/support/vk_validation.h"

namespace nx::test {

// Brings the device up once and wraps the sampler slot; `max_samplers` non-zero makes
// the device report that sampler budget (call before the first sampler is asked for).
void sampler_device_up(u32 max_samplers = 0);

// Every create-info passed to vkCreateSampler since start.
extern std::vector<VkSamplerCreateInfo> g_sampler_creates;

// Fails the test on any line the validation layer logged, warnings included.
void expect_no_validation_messages();

}  // namespace nx::test
