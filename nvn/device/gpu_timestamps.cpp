/*
 * Reads the chosen queue family's timestampValidBits on the first call and caches it for the rest
 * of the process.
 */
#include "nvn/device/gpu_timestamps.h"

#include <vector>

#include "nvn/device/nvn_vk.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

u32 timestamp_valid_bits() {
  static const u32 bits = [] {
    u32 n = 0;
    vk::p_vkGetPhysicalDeviceQueueFamilyProperties(vk_physical(), &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vk::p_vkGetPhysicalDeviceQueueFamilyProperties(vk_physical(), &n, families.data());
    const u32 family = vk_queue_family();
    // A family index past the reported list yields 0, which callers treat as no timestamps.
    return family < n ? families[family].timestampValidBits : 0u;
  }();
  return bits;
}

}  // namespace nx::nvn
