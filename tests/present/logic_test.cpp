// The present path's arithmetic and choices, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nvn/device/nvn_fsr.h"
#include "nvn/device/nvn_fxaa.h"
#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_present_pass.h"
#include "nvn/device/nvn_surface.h"
#include "nvn/device/nvn_swapchain.h"

namespace nx::nvn {
namespace {

// The cases fix the word table: "on", "fast", "adaptive" and "off" give 0 to 3, matching is
// case-sensitive ("Off" gives -1), and an empty or unset word gives -1, except that an unset word
// with the FIFO flag gives 0 while "off" with the flag still gives 3.
TEST(Logic, VsyncWordsAndPresentModes) {
  struct Case {
    std::optional<std::string> vsync;
    bool fifo;
    int forced;
  } cases[] = {{"on", false, 0},      {"fast", false, 1}, {"adaptive", false, 2}, {"off", true, 3},
               {"Off", false, -1},    {"", false, -1},    {std::nullopt, false, -1}, {std::nullopt, true, 0}};
  for (const Case& c : cases) EXPECT_EQ(forced_vsync(c.vsync, c.fifo), c.forced) << c.vsync.value_or("(unset)");

  using M = VkPresentModeKHR;
  const std::vector<M> all = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                              VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  const std::vector<M> fifo_immediate = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  const std::vector<M> fifo_mailbox = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  // With every mode offered, 0 to 3 pick FIFO, MAILBOX, FIFO_RELAXED and IMMEDIATE in turn.
  EXPECT_EQ(present_mode_for(0, all), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(present_mode_for(1, all), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(present_mode_for(2, all), VK_PRESENT_MODE_FIFO_RELAXED_KHR);
  EXPECT_EQ(present_mode_for(3, all), VK_PRESENT_MODE_IMMEDIATE_KHR);
  // When the asked mode is not offered the pick falls back: mailbox to immediate, immediate to
  // mailbox, and relaxed to plain FIFO, which Vulkan requires every surface to support.
  EXPECT_EQ(present_mode_for(1, fifo_immediate), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(present_mode_for(3, fifo_mailbox), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(present_mode_for(2, fifo_mailbox), VK_PRESENT_MODE_FIFO_KHR);
  // A mode value outside the known set is named "?".
  EXPECT_STREQ(present_mode_name(VkPresentModeKHR(7)), "?");
}

TEST(Logic, SurfaceFormatKeepsItsColourSpace) {
  const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, p3 = VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT;
  struct Case {
    std::vector<VkSurfaceFormatKHR> offered;
    VkFormat format;
    VkColorSpaceKHR space;
  } cases[] = {
      {{}, VK_FORMAT_B8G8R8A8_UNORM, srgb},
      {{{VK_FORMAT_R8G8B8A8_UNORM, p3}}, VK_FORMAT_R8G8B8A8_UNORM, p3},
      {{{VK_FORMAT_A2B10G10R10_UNORM_PACK32, p3}, {VK_FORMAT_R16G16B16A16_SFLOAT, srgb}},
       VK_FORMAT_A2B10G10R10_UNORM_PACK32, p3},
      {{{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, p3}}, VK_FORMAT_B8G8R8A8_UNORM, p3},
  };
  // An empty offer list gives B8G8R8A8_UNORM in sRGB. Otherwise the result keeps the colour space
  // it was offered with; B8G8R8A8_UNORM is taken where it is offered, and the first entry is taken
  // when it is not.
  for (const Case& c : cases) {
    const VkSurfaceFormatKHR got = choose_surface_format(c.offered);
    EXPECT_EQ(got.format, c.format);
    EXPECT_EQ(got.colorSpace, c.space);
  }
}

TEST(Logic, ImageCountAlphaAndExtentClamp) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageCount = 2;
  // A zero maxImageCount is Vulkan's "no limit", so three images are asked. The cases fit three,
  // raised to minImageCount and capped by a nonzero maxImageCount, so min 4 and max 8 give 4, not
  // five.
  EXPECT_EQ(swapchain_image_count(caps), 3u);
  caps.maxImageCount = 2;
  EXPECT_EQ(swapchain_image_count(caps), 2u);
  caps.minImageCount = 4;
  caps.maxImageCount = 8;
  EXPECT_EQ(swapchain_image_count(caps), 4u);

  // With no supported bit the result falls back to OPAQUE; INHERIT is taken over POST_MULTIPLIED,
  // and PRE_MULTIPLIED over POST_MULTIPLIED.
  EXPECT_EQ(composite_alpha_for(0), VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  EXPECT_EQ(composite_alpha_for(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  EXPECT_EQ(composite_alpha_for(VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);

  struct Case {
    VkExtent2D in, min, max, out;
  } cases[] = {
      {{1280, 720}, {1, 1}, {4096, 4096}, {1280, 720}},
      {{5000, 720}, {1, 1}, {4096, 2048}, {4096, 720}},    // each axis by its own maximum
      {{1280, 3000}, {1, 1}, {4096, 2048}, {1280, 2048}},
      {{100, 50}, {200, 100}, {4096, 4096}, {200, 100}},   // and raised to the minimum
      {{1280, 720}, {0, 0}, {0, 0}, {1280, 720}},          // no maximum reported
  };
  for (const Case& c : cases) {
    caps.minImageExtent = c.min;
    caps.maxImageExtent = c.max;
    const VkExtent2D got = clamp_extent(c.in, caps);
    EXPECT_EQ(got.width, c.out.width) << c.in.width << "x" << c.in.height;
    EXPECT_EQ(got.height, c.out.height) << c.in.width << "x" << c.in.height;
  }
}

// crop is x, y, width, height in guest pixels, scaled by image size over guest size. For example,
// on a 2560 x 1440 image of a 1280 x 720 guest, {10, 20, 100, 50} gives corners (20, 40) and
// (110·2, 70·2) = (220, 140). A null, whole, oversized or zero-width crop gives the whole image.
TEST(Logic, BlitSourceRectangle) {
  struct Case {
    u32 w, h, gw, gh;
    std::vector<s32> crop;
    VkOffset3D a, b;
  } cases[] = {
      {1280, 720, 1280, 720, {}, {0, 0, 0}, {1280, 720, 1}},
      {1280, 720, 1280, 720, {0, 0, 1280, 720}, {0, 0, 0}, {1280, 720, 1}},
      {1280, 720, 1280, 720, {0, 0, 1281, 720}, {0, 0, 0}, {1280, 720, 1}},  // past the guest size: whole
      {2560, 1440, 1280, 720, {10, 20, 100, 50}, {20, 40, 0}, {220, 140, 1}},
      {1280, 720, 1280, 720, {0, 0, 0, 720}, {0, 0, 0}, {1280, 720, 1}},
  };
  for (const Case& c : cases) {
    VkOffset3D r[2];
    blit_source_rect(c.w, c.h, c.gw, c.gh, c.crop.empty() ? nullptr : c.crop.data(), r);
    EXPECT_EQ(r[0].x, c.a.x);
    EXPECT_EQ(r[0].y, c.a.y);
    EXPECT_EQ(r[1].x, c.b.x);
    EXPECT_EQ(r[1].y, c.b.y);
  }
}

// Reinterprets the bits of a packed constant as the float they hold.
float f(u32 bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

TEST(Logic, FsrConstantsAndHalfFloats) {
  u32 con[16];
  // From 1280 x 720 to 1920 x 1080 the ratio is 1280/1920 = 0.6667 on both axes, and the next two
  // words equal 0.5 × 0.6667 − 0.5 = −0.1667.
  easu_constants(1280, 720, 1920, 1080, con);
  EXPECT_NEAR(f(con[0]), 0.6667f, 1e-4);
  EXPECT_NEAR(f(con[1]), 0.6667f, 1e-4);
  EXPECT_NEAR(f(con[2]), -0.1667f, 1e-4);
  EXPECT_NEAR(f(con[3]), -0.1667f, 1e-4);
  // These later words are in units of one source row, 1/720.
  EXPECT_FLOAT_EQ(f(con[7]), -1.0f / 720.0f);
  EXPECT_FLOAT_EQ(f(con[13]), 4.0f / 720.0f);

  u32 rcas[4];
  // A sharpness of 0.25 stops gives 2^−0.25 = 0.8409, and rcas[1] packs that value as a half float
  // into both 16-bit halves.
  rcas_constants(0.25f, rcas);
  EXPECT_NEAR(f(rcas[0]), 0.8409f, 1e-4);
  EXPECT_EQ(rcas[1] & 0xFFFF, rcas[1] >> 16);
  EXPECT_EQ(rcas[1] & 0xFFFF, 0x3ABAu);  // 0.8409 truncated to a half
  struct Case {
    float in;
    u16 out;
  } halves[] = {{0.0f, 0x0000}, {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF},
                {1e6f, 0x7C00}, {6.1035156e-05f, 0x0400}, {5.9604645e-08f, 0x0001}, {1e-9f, 0x0000},
                {0.33333334f, 0x3555}};
  // The cases cover signed zero, the largest finite half (65504), overflow to infinity (0x7C00),
  // the smallest normal 2^−14, the smallest subnormal 2^−24, and a value small enough to flush to
  // zero.
  for (const Case& c : halves) EXPECT_EQ(float_to_half(c.in), c.out) << c.in;
}

TEST(Logic, SwitchValues) {
  // The cases fit this rule: unset gives -1, a value starting with '0' gives 0, and any other
  // value, even an empty one, gives 1.
  EXPECT_EQ(switch_force(std::nullopt), -1);
  EXPECT_EQ(switch_force(std::string("0")), 0);
  EXPECT_EQ(switch_force(std::string("0yes")), 0);
  EXPECT_EQ(switch_force(std::string("yes")), 1);
  EXPECT_EQ(switch_force(std::string("")), 1);
}

TEST(Logic, PresentPassFit) {
  // 1280 x 720 on 1920 x 1200: bars of 60 pixels above and below.
  PresentConstants c = present_constants(1280, 720, false, 1.0f, nullptr, {1920, 1200},
                                         VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 0);
  // rect reads as x, y, width and height in fractions of the target. Scaling 1280 x 720 by
  // min(1920/1280, 1200/720) = 1.5 gives 1920 x 1080, leaving (1200 − 1080)/2 = 60 rows above, so
  // y is 60/1200 = 0.05 and the height is 1080/1200 = 0.9.
  EXPECT_FLOAT_EQ(c.rect[0], 0.0f);
  EXPECT_NEAR(c.rect[1], 0.05f, 1e-6);
  EXPECT_FLOAT_EQ(c.rect[2], 1.0f);
  EXPECT_NEAR(c.rect[3], 0.9f, 1e-6);
  EXPECT_FLOAT_EQ(c.m[0], 1.0f);
  EXPECT_FLOAT_EQ(c.r[3], 1.6f);
  // 1920 x 1080 on a 1080 x 1920 target turned 90 degrees fills it.
  c = present_constants(1920, 1080, false, 1.0f, nullptr, {1080, 1920}, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, 3);
  // Turned 90 degrees, the 1080 x 1920 target is a 1920 x 1080 upright frame, so the picture fills
  // it at scale 1.
  EXPECT_FLOAT_EQ(c.rect[2], 1.0f);
  EXPECT_FLOAT_EQ(c.rect[3], 1.0f);
  EXPECT_FLOAT_EQ(c.m[1], -1.0f);
  EXPECT_FLOAT_EQ(c.r[1], 1.0f);
  EXPECT_FLOAT_EQ(c.r[2], 3.0f);
  // A crop of the whole guest picture samples the whole image; a partial one its part.
  const s32 whole[4] = {0, 0, 1280, 720};
  c = present_constants(1280, 720, false, 1.0f, whole, {1280, 720}, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 0);
  // crop is normalized by the guest size: x is 640/1280 = 0.5 and the width is 640/1280 = 0.5.
  EXPECT_FLOAT_EQ(c.crop[2], 1.0f);
  EXPECT_FLOAT_EQ(c.crop[3], 1.0f);
  const s32 part[4] = {640, 0, 640, 360};
  c = present_constants(1280, 720, false, 1.0f, part, {1280, 720}, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 0);
  EXPECT_FLOAT_EQ(c.crop[0], 0.5f);
  EXPECT_FLOAT_EQ(c.crop[2], 0.5f);
  // A widened picture is fitted at its wider width.
  c = present_constants(1280, 720, true, 1.5f, nullptr, {1920, 720}, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, 0);
  // 1280 widened by 1.5 is 1920, the target's width, so the picture spans it fully.
  EXPECT_FLOAT_EQ(c.rect[2], 1.0f);
}

TEST(Logic, PresentPassArea) {
  // The pixels that show the picture; the rest are bars.
  struct Case {
    u32 sw, sh, w, h;
    VkSurfaceTransformFlagBitsKHR t;
    VkRect2D area;
  } cases[] = {
      {1280, 720, 1280, 720, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, {{0, 0}, {1280, 720}}},
      {1280, 720, 1280, 800, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, {{0, 40}, {1280, 720}}},
      {640, 480, 1280, 720, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR, {{160, 0}, {960, 720}}},
      {1280, 720, 1280, 800, VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR, {{0, 40}, {1280, 720}}},
      // Turned a quarter: the upright frame is 360 x 640, the picture 360 x 202.5 in it.
      {1280, 720, 640, 360, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, {{219, 0}, {202, 360}}},
      {1280, 720, 640, 360, VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR, {{219, 0}, {202, 360}}},
      {1920, 1080, 1080, 1920, VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR, {{0, 0}, {1080, 1920}}},
  };
  // The area is in target pixels. For example, 640 x 480 on 1280 x 720 scales by 720/480 = 1.5 to
  // 960 wide and starts at (1280 − 960)/2 = 160. In the quarter-turned cases 360/1280 = 0.28125
  // gives 202.5 rows, centred at (640 − 202.5)/2 = 218.75, which is expected as offset 219 and
  // width 202.
  for (const Case& k : cases) {
    const PresentConstants c = present_constants(k.sw, k.sh, false, 1.0f, nullptr, {k.w, k.h}, k.t, 0);
    const VkRect2D a = present_area(c, {k.w, k.h});
    EXPECT_EQ(a.offset.x, k.area.offset.x) << k.sw << "x" << k.sh << " on " << k.w << "x" << k.h;
    EXPECT_EQ(a.offset.y, k.area.offset.y) << k.sw << "x" << k.sh << " on " << k.w << "x" << k.h;
    EXPECT_EQ(a.extent.width, k.area.extent.width) << k.sw << "x" << k.sh << " on " << k.w << "x" << k.h;
    EXPECT_EQ(a.extent.height, k.area.extent.height) << k.sw << "x" << k.sh << " on " << k.w << "x" << k.h;
  }
}

}  // namespace
}  // namespace nx::nvn
