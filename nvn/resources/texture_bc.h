// CPU decoding of BC1-BC5 and BC7 textures for GPUs that cannot sample them.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// Vulkan format numbers of the decoded images.
constexpr u32 kVkR8Unorm = 9, kVkR8Snorm = 10, kVkR8G8Unorm = 16, kVkR8G8Snorm = 17,
              kVkR8G8B8A8Unorm = 37, kVkR8G8B8A8Srgb = 43;

// NVN format 65-78 whose data is decoded on the CPU (no BC support, or NX_FORCE_BC_DECODE).
bool bc_host_decode(u32 nvn_format);
// Vulkan format (number) of the decoded image.
u32 bc_decoded_format(u32 nvn_format);
u32 bc_decoded_bytes(u32 nvn_format);
// View format for an image of `image_nvn_format` made as `image_vk_format`: false when the
// image's data is not host-decoded.
bool bc_view_format(u32 image_nvn_format, u32 image_vk_format, u32 view_nvn_format, u32& out);
// Decodes one level of untiled blocks (layer after layer, rows of blocks) into rows of
// `width` texels of bc_decoded_bytes each.
void bc_decode(u32 nvn_format, const u8* blocks, u32 width, u32 height, u32 layers, u8* texels);

}  // namespace nx::nvn
