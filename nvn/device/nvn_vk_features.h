// Core features of the Vulkan device as queried at bring-up. All zero (no feature)
// until the device exists.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::nvn {

VkPhysicalDeviceFeatures* vk_features();
// Bring-up stores the queried features here and publishes them.
void publish_vk_features(const VkPhysicalDeviceFeatures& features);

}  // namespace nx::nvn
