// Guest texture bytes into their Vulkan images: pitch-linear rows or untiled block-linear
// levels, decoded where the GPU cannot sample the format, staged and copied; images whose
// bytes cannot be staged are cleared.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/device/nvn_upload.h"
#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;
class Texture;

// Records the copies that make the image equal to the texture's storage; marks it
// uploaded. Caller holds gpu_lock() and records `cb`.
void upload_texture(VkCommandBuffer cb, const Texture& texture, GpuImage& image);
// Every level and layer to (0, 0, 0, 0), or (1, 0, 1, 1) when magenta; depth to 1.0 and
// stencil to 0. Leaves the image in TRANSFER_DST_OPTIMAL.
void clear_image(VkCommandBuffer cb, GpuImage& image, bool magenta);

// The block of a compressed Vulkan format (BC, ETC2/EAC, ASTC); false for others.
bool compressed_block(VkFormat format, u32& width, u32& height, u32& bytes);
// Fills every level and layer of a compressed colour image with transparent (ASTC) or
// opaque (BC, ETC) black blocks, as clears cannot; false for other images.
bool zero_compressed(VkCommandBuffer cb, GpuImage& image);

// Staging space for untiled or decoded data: the upload ring, or a buffer of its own for
// large data that would crowd the ring.
Upload texture_staging(u64 size, u64 alignment = 16);
// Whether `size` bytes want a buffer of their own with `used` of a `ring` byte ring taken
// this submission (ring 0: synchronous mode); `min_zero`: NX_STAGING_MIN begins with "0".
bool staging_wanted(u64 size, u64 ring, u64 used, bool min_zero);

// Whether every region reads inside `staged` bytes from `base`; the first failure of each
// NVN format is logged.
bool copies_fit(const Texture& texture, const VkBufferImageCopy* regions, u32 count, u64 base, u64 staged,
                u32 block_width, u32 block_height, u32 bytes_per_block);
// Packed R11G11B10 floats to RGBA16F (alpha 1.0), exactly.
void widen_r11g11b10(const u8* source, u8* destination, u64 texels);

}  // namespace nx::nvn
