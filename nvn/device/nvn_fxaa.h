// FXAA on the presented picture: one compute pass into a same-size copy that takes the
// guest image's place for FSR 1 or the blit.
#pragma once
#include <optional>
#include <string>

#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"

namespace nx::nvn {

// The smoothed copy (left in GENERAL) when FXAA is on and the source is 8-bit UNORM
// RGBA or BGRA; null when nothing was recorded.
GpuImage* fxaa_record(VkCommandBuffer cb, GpuImage& source);
// Drops the output image before the swapchain is made again.
void fxaa_release();
// NX_FXAA (read once): -1 unset, 0 when it starts with '0', else 1.
int fxaa_forced();
// An NX_FXAA value as fxaa_forced reads it.
int switch_force(const std::optional<std::string>& value);

}  // namespace nx::nvn
