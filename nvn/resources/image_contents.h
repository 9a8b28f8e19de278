// Making an image's contents current before it is sampled or stored to: uploads of guest
// memory, clears of never-written render targets, the guest's texel writes, and whether a
// texture could be sampled with no further transfer.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;
class Texture;

// Textures found not ready to sample, by the first reason that held: no image, dirty,
// texel writes, rendered but not GENERAL, not uploaded, uploaded in another layout.
extern u64 g_not_ready[6];

// The texture's image with its contents current, or null. Caller holds gpu_lock().
GpuImage* ensure_contents(VkCommandBuffer cb, u64 texture);
// The same for the object get<Texture> (texture) finds now.
GpuImage* ensure_contents(VkCommandBuffer cb, Texture& object, u64 texture);
// The same for the image image_of(object, texture) gave just now (not null).
GpuImage* ensure_contents(VkCommandBuffer cb, Texture& object, GpuImage& image);
// Copies the texture's pending texel writes into the image; a write is clipped to the
// level and the layers the image has, copied only when its bytes cover the region in the
// image's format, and dropped on a render-scaled image.
void apply_texel_writes(VkCommandBuffer cb, Texture& texture, GpuImage& image);
// Texel writes dropped so far (past the image, too short, render-scaled).
u64 texel_writes_dropped();
// Whether the texture could be sampled now without a transfer or a layout change;
// counts the reason when not. Records nothing.
bool sampled_ready(u64 texture);
bool sampled_ready(Texture& texture);
void sampled_ready_log();

}  // namespace nx::nvn
