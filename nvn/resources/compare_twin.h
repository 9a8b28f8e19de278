// Depth images sampled with a depth compare through a twin of their own.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::nvn {

struct GpuImage;

bool compare_twin_wanted(const GpuImage& image);
// The twin's view, or null when it cannot be had.
VkImageView compare_twin_view(VkCommandBuffer cb, GpuImage& image, VkImageViewType type);

}  // namespace nx::nvn
