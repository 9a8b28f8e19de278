// Core features of the Vulkan device, as far as texture decoding reads them. Holds zero
// (no feature) until the device exists; the device bring-up fills it.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

struct DeviceFeatures {
  u32 textureCompressionBC = 0;
};

DeviceFeatures* vk_features();

}  // namespace nx::nvn
