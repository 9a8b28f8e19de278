// Vulkan images for guest textures: finding, sharing and making them, the layout
// tracker every recorder uses, and the shadow-map alias.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_key.h"
#include "nvn/resources/image_memory.h"
#include "runtime/types.h"

namespace nx::nvn {

// The image of the texture at `handle`, found, shared, reused or made; null when the
// handle names no texture, the format cannot be made on this GPU, the allocation is
// backing off or creation failed. Caller holds gpu_lock().
GpuImage* image_of(u64 handle);
// The same for the texture object `texture` already found at `handle`.
GpuImage* image_of(Texture& texture, u64 handle);
// Records one full-image barrier when the tracked layout differs, then tracks `layout`.
void transition(VkCommandBuffer cb, GpuImage& image, VkImageLayout layout);
// transition before a transfer write: an image already in `layout` still gets the
// barrier, so the write is ordered after earlier writes to it.
void transition_to_write(VkCommandBuffer cb, GpuImage& image, VkImageLayout layout);
// Records that full-image barrier from `from` to `to` (all commands, all memory) as is,
// tracking nothing: with from == to it orders one use of the image after another.
void layout_barrier(VkCommandBuffer cb, const GpuImage& image, VkImageLayout from, VkImageLayout to);
// The image to sample in place of `image` for a shadow map that a newer one overlaps.
GpuImage* latest_overlapping_shadow_image(u64 handle, GpuImage* image);

// The render scale a new image of the texture gets (1.0 when unscaled).
float render_scale_for(const Texture& texture);

// The usage the GPU supports for an image of these parameters: `usage`, else without
// STORAGE, else without STORAGE and both attachment usages; 0 when none works.
VkImageUsageFlags image_supported(const VkImageCreateInfo& info);

// Entries of the storage-key map (expired ones are dropped as it grows).
u64 live_image_entries();

}  // namespace nx::nvn
