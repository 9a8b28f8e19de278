// FSR 1 upscaling of the presented picture: EASU then RCAS compute passes into two
// output-size images, then a 1:1 copy into the swapchain image.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"

namespace nx::nvn {

// NX_FSR when set (on unless it starts with '0'), else the menu setting.
bool fsr_active();
// Records the upscale of `source` into `target` at `output` size; false when it
// recorded nothing (no real upscale, a partial crop, an unusable format, a failure).
bool fsr_record(VkCommandBuffer cb, GpuImage& source, GpuImage& target, VkExtent2D output, const s32* crop);
// The RCAS output when NX_DUMP_FSR is set and it exists, else null.
GpuImage* fsr_output();
// Drops the output-size images and sets before the swapchain is made again.
void fsr_release();
// Drops the UNORM views made for `image` (called when an image is destroyed).
void fsr_forget_image(VkImage image);

// The EASU constants (four uvec4 of float bits) for the whole input image.
void easu_constants(u32 in_w, u32 in_h, u32 out_w, u32 out_h, u32 con[16]);
// The RCAS constants: 2^-sharpness as float bits, then as a half in both halves.
void rcas_constants(float sharpness, u32 con[4]);
// FSR 1's portable float-to-half: table base plus truncated mantissa.
u16 float_to_half(float value);

}  // namespace nx::nvn
