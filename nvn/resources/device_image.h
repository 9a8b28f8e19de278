// An image of the device's own (not a guest texture) in device-local memory.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::nvn {

struct GpuImage;

// Creates the image `info` describes into `g.image`, with device-local memory bound in
// `g.memory`; false with neither left made on any failure. Sets nothing else of `g`.
bool make_device_image(const VkImageCreateInfo& info, GpuImage& g);

}  // namespace nx::nvn
