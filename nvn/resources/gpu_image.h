// The Vulkan image behind a guest texture, shared by every texture over the same
// storage. Its destructor frees nothing: the Vulkan objects go only through the grave
// or the reuse cache (image_memory.h), once the GPU is done with them.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage {
  u8 widened = 0;  // made ultrawide-widened
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  u64 memory_size = 0;
  u8 shared_memory = 0;  // spilled to a memory type that is not device-local
  VkImageView view = VK_NULL_HANDLE;  // all levels and layers, identity swizzle
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  u32 width = 0, height = 0;  // after render scaling and widening
  u32 levels = 1, layers = 1, depth = 1;
  u32 guest_width = 0, guest_height = 0;
  float scale = 1.0f;
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  u8 rendered = 0;  // used as an attachment: lives in GENERAL
  u8 uploaded = 0;
  u8 texel_writes = 0;
  VkComponentSwizzle swizzle[4] = {};
  u8 storage = 0;  // made with STORAGE usage
  u8 mutable_format = 1;
  u64 pass_serial = 0;
  u64 pass_frame = 0;
  u8 alpha_only = 0;  // R8 sampled as (1, 1, 1, R), held as RGBA8
  u32 nvn_format = 0;
  u64 pool = 0, offset = 0, storage_size = 0;  // of the latest texture using it
};

}  // namespace nx::nvn
