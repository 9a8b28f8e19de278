// Making an image's contents current before it is sampled.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;

// The texture's image with its contents current, or null.
GpuImage* ensure_contents(VkCommandBuffer cb, u64 texture);

}  // namespace nx::nvn
