// Which GPU to use, where the upload buffer lives, and what the chosen device offers.
#pragma once
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuCandidate {
  std::string name;
  u32 type = 0;  // VkPhysicalDeviceType
};

// The choice rule on candidates: the default (first discrete, else first integrated,
// else 0), or what `wanted` (NX_GPU) names; `matched` is false when it names none.
size_t pick_gpu(const std::vector<GpuCandidate>& candidates, const char* wanted, bool& matched);

// Logs every GPU and returns the chosen one (null for an empty list).
VkPhysicalDevice pick_physical_device(const std::vector<VkPhysicalDevice>& devices);

// Memory type for the upload buffer: host-cached when allowed (NX_RING_CACHED).
u32 upload_memory_type(u32 type_bits);

// Logs the extensions of interest and the memory types.
void log_device_caps(VkPhysicalDevice physical, const std::vector<VkExtensionProperties>& extensions);

// The letters of one memory type's flags, as the capability log prints them.
std::string memory_flag_letters(u32 flags);

}  // namespace nx::nvn
