#include "nvn/resources/compare_twin.h"

namespace nx::nvn {

// No twins yet: depth images are sampled as they are.
bool compare_twin_wanted(const GpuImage&) { return false; }
VkImageView compare_twin_view(VkCommandBuffer, GpuImage&, VkImageViewType) { return VK_NULL_HANDLE; }

}  // namespace nx::nvn
