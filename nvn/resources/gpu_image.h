// The Vulkan image behind a guest texture.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage {
  u8 widened = 0;  // made ultrawide-widened
  VkImage image = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = 0;
  u32 levels = 0;
  u32 layers = 0;
  float render_scale = 1.0f;
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  u8 rendered = 0;  // a copy wrote into it
};

}  // namespace nx::nvn
