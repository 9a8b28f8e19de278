// The present render pass (NX_PRESENT_PASS=1): one triangle that fits the guest
// picture into the target with black bars, turns it to the surface's pre-transform and
// draws the touch-control circles; and its off-screen test target (NX_PRESENT_TEST).
// Without circles the fitting is done per corner and the pixels only sample, the shape
// Mesa's CPU driver draws fastest.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"

namespace nx::nvn {

bool present_pass_wanted();
bool present_pass_failed();
// (Re)makes the views and framebuffers of `images`, and the pass when needed.
bool present_pass_targets(VkFormat format, const std::vector<VkImage>& images, VkExtent2D extent,
                          VkSurfaceTransformFlagBitsKHR transform);
// Draws `source` into target `index`; true when recorded (the target is then in
// PRESENT_SRC_KHR).
bool present_pass_record(VkCommandBuffer cb, GpuImage& source, const s32* crop, u32 index);
void present_pass_release();
// The NX_PRESENT_TEST target, made at the first call; null when the switch is unset
// or malformed or the pass is off.
GpuImage* present_pass_test_target();

// The 64 bytes of push constants: m, r, rect, crop.
struct PresentConstants {
  float m[4], r[4], rect[4], crop[4];
};
// The constants for a source whose guest size is (sw, sh),
// shown on a target `extent` turned by `transform`, with `shapes` touch shapes.
PresentConstants present_constants(u32 sw, u32 sh, bool widened, float uw, const s32* crop, VkExtent2D extent,
                                   VkSurfaceTransformFlagBitsKHR transform, u32 shapes);
// The pixels of a target `extent` that show the picture placed by `c` (what lies
// outside is a bar).
VkRect2D present_area(const PresentConstants& c, VkExtent2D extent);

}  // namespace nx::nvn
