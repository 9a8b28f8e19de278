// The overlay's Vulkan side as the present paths see it.
#pragma once
#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace nx::overlay {

// Records the overlay over swapchain image `index` (left in PRESENT_SRC_KHR); true
// when something was recorded.
bool record(VkCommandBuffer cb, std::uint32_t index, const std::vector<VkImage>& images, VkFormat format,
            VkExtent2D extent);
// Waits for the device and drops the overlay's framebuffers and views: the swapchain
// is about to go.
void release();
// Warm-up progress for the progress screen (phase 0 shaders, 1 pipelines).
void shader_progress(std::uint64_t done, std::uint64_t total, bool active, int phase);

}  // namespace nx::overlay
