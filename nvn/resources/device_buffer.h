// A buffer of the device's own (staging, read-back, scratch) with its memory bound.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

// A `size`-byte exclusive buffer for `usage` in memory of the first type holding
// `properties` (see memory_type); false with neither `buffer` nor `memory` left made.
bool make_device_buffer(u64 size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                        VkDeviceMemory& memory);

}  // namespace nx::nvn
