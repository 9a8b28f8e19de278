// Shared pieces of the presentation tests on the renderer's device: guest textures with
// flat quadrants and images read back (the screen and frame dumps: tests/support/screen.h).
#pragma once
#include <gtest/gtest.h>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"
#include "tests/support/guest_objects.h"
#include "tests/support/screen.h"
#include "tests/support/vk_validation.h"

namespace nx::nvn {
struct GpuImage;
}

namespace nx::test {

// Recording of one piece of test work in a fresh buffer, submitted and waited for.
VkCommandBuffer begin_work();
void end_work();
// Reads a colour image (any layout; RGBA8) back into RGB bytes, under the GPU lock.
Picture read_image(nvn::GpuImage& image);

// Brings the device up and makes a 2D RGBA8 texture at `handle` of w x h whose four
// quadrants are red, green, blue and white (top left, top right, bottom left, bottom
// right), filled on the GPU.
void make_quadrants(u64 handle, u32 w, u32 h);
// The same with texels from `fill(x, y, rgba)`.
void make_picture(u64 handle, u32 w, u32 h, void (*fill)(u32 x, u32 y, u8* rgba), u32 nvn_format = 37);
// The quadrant colour expected at (x, y) of a w x h picture.
const u8* quadrant_colour(u32 x, u32 y, u32 w, u32 h);

}  // namespace nx::test
