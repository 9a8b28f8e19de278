// The present routes on Mesa's CPU device and a private Xvfb: what reaches the
// swapchain image (read back through frame dumps) and what the screen shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_swapchain.h"
#include "nvn/device/nvn_ui_frame.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/support/present_fixture.h"
#include "tests/support/wait.h"
#include "tests/support/x_windows.h"
#include "vk/vk_gen.h"

namespace nx::test {
namespace {

constexpr u64 kTexture = 0x7100;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

#define DISPLAY_OR_SKIP(w, h)                               \
  do {                                                      \
    std::string why;                                        \
    if (!start_display(w, h, why)) GTEST_SKIP() << why;     \
  } while (0)

// Far enough from the quadrant borders that filtering cannot reach.
bool inside_flat(u32 x, u32 y, u32 w, u32 h, u32 margin) {
  auto away = [&](u32 v, u32 size) { return v >= margin && v + margin < size && (v + margin < size / 2 || v >= size / 2 + margin); };
  return away(x, w) && away(y, h);
}

u64 flat_quadrants_off(const Picture& p, u32 x0, u32 y0, u32 w, u32 h, u32 margin, std::string& detail) {
  u64 off = 0;
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      if (!inside_flat(x, y, w, h, margin)) continue;
      const u8* got = p.at(x0 + x, y0 + y);
      const u8* want = quadrant_colour(x, y, w, h);
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        if (off++ < 4)
          detail += "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + std::to_string(got[0]) + " " +
                    std::to_string(got[1]) + " " + std::to_string(got[2]) + "; ";
      }
    }
  return off;
}

// The swapchain dump of present 1 and the screen both show the quadrants of a w x h
// picture at (x0, y0), `margin` pixels from every border.
void expect_shown(u32 x0, u32 y0, u32 w, u32 h, u32 margin, u64 dump) {
  Picture shot;
  ASSERT_TRUE(read_dump(dump, shot)) << run_log();
  std::string detail;
  u64 off = flat_quadrants_off(shot, x0, y0, w, h, margin, detail);
  if (off) save_png(shot, "swapchain");
  EXPECT_EQ(off, 0u) << detail;
  Picture screen;
  detail.clear();
  const bool shown = wait_until([&] {
    std::string d;
    if (!read_screen(screen)) return false;
    return flat_quadrants_off(screen, x0, y0, w, h, margin, d) == 0;
  });
  if (!shown) {
    save_png(screen, "screen");
    flat_quadrants_off(screen, x0, y0, w, h, margin, detail);
  }
  EXPECT_TRUE(shown) << detail;
}

TEST(Blit, QuadrantsReachSwapchainAndScreen) {
  DISPLAY_OR_SKIP(1280, 720);
  make_quadrants(kTexture, 1280, 720);
  nvn::gpu_present(kTexture, nullptr);
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: swapchain 1280x720, ")) << log;
  EXPECT_TRUE(has(log, ", blitted")) << log;
  expect_shown(0, 0, 1280, 720, 0, 1);
}

// Counted and failing slots, wrapped around the device's own.
PFN_vkBeginCommandBuffer g_real_begin = nullptr;
PFN_vkQueueSubmit g_real_submit = nullptr;
PFN_vkQueuePresentKHR g_real_present = nullptr;
int g_fail_begin = 0, g_fail_submit = 0, g_presents = 0;

VKAPI_ATTR VkResult VKAPI_CALL failing_begin(VkCommandBuffer cb, const VkCommandBufferBeginInfo* info) {
  if (g_fail_begin > 0 && g_fail_begin-- == 1) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return g_real_begin(cb, info);
}
VKAPI_ATTR VkResult VKAPI_CALL failing_submit(VkQueue q, u32 n, const VkSubmitInfo* s, VkFence f) {
  // Only a present's submission: it waits on the acquire and signals the rendered semaphore.
  if (g_fail_submit > 0 && n == 1 && s->signalSemaphoreCount == 1 && s->commandBufferCount == 1) {
    g_fail_submit = 0;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  return g_real_submit(q, n, s, f);
}
VKAPI_ATTR VkResult VKAPI_CALL counted_present(VkQueue q, const VkPresentInfoKHR* info) {
  g_presents += 1;
  return g_real_present(q, info);
}

TEST(Blit, FailedBeginOrSubmitPresentsNothingAndTheNextFrameShows) {
  DISPLAY_OR_SKIP(1280, 720);
  make_quadrants(kTexture, 1280, 720);
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    g_real_begin = vk::p_vkBeginCommandBuffer;
    g_real_submit = vk::p_vkQueueSubmit;
    g_real_present = vk::p_vkQueuePresentKHR;
    vk::p_vkBeginCommandBuffer = failing_begin;
    vk::p_vkQueueSubmit = failing_submit;
    vk::p_vkQueuePresentKHR = counted_present;
  }
  nvn::gpu_present(kTexture, nullptr);  // makes the swapchain and shows one frame
  ASSERT_EQ(g_presents, 1);
  g_fail_begin = 1;
  nvn::gpu_present(kTexture, nullptr);
  EXPECT_EQ(g_presents, 1) << "a present whose begin failed shows nothing";
  g_fail_submit = 1;
  nvn::gpu_present(kTexture, nullptr);
  EXPECT_EQ(g_presents, 1) << "a present whose submit failed shows nothing";
  EXPECT_EQ(g_fail_submit, 0) << "the injected failure was not reached";
  // Every later present acquires again on the same semaphores: validation reports a
  // semaphore still signalled from a dropped acquire.
  for (int i = 0; i < 4; ++i) nvn::gpu_present(kTexture, nullptr);
  EXPECT_EQ(g_presents, 5);
  expect_shown(0, 0, 1280, 720, 0, 0);
}

// A resize as the user makes it, through the display.
TEST(Resize, MakesTheSwapchainAgain) {
  DISPLAY_OR_SKIP(1280, 720);
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  make_quadrants(kTexture, 640, 360);
  nvn::gpu_present(kTexture, nullptr);
  const std::string window = wait_for_window({"Tarrowfell"});
  ASSERT_FALSE(window.empty()) << "no game window";
  ASSERT_EQ(run_child("xdotool", {"windowsize", window, "1000", "600"}).code, 0);
  const bool remade = wait_until([] {
    nvn::gpu_present(kTexture, nullptr);
    return has(run_log(), "nvn/vk: swapchain 1000x600, ");
  });
  EXPECT_TRUE(remade) << run_log();
}

TEST(Vsync, EachWordGivesItsMode) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 64, 64);
  nvn::gpu_present(kTexture, nullptr);
  const std::string want = plat::env("NX_TEST_PRESENT_MODE").value_or("?");
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: present mode " + want + " (4 modes offered)")) << log;
}

// A menu change of the mode makes the swapchain again at the next present.
TEST(VsyncChange, MakesTheSwapchainAgain) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 64, 64);
  nvn::set_vsync(0);
  nvn::gpu_present(kTexture, nullptr);
  EXPECT_TRUE(has(run_log(), "nvn/vk: present mode FIFO (4 modes offered)"));
  nvn::set_vsync(3);
  nvn::gpu_present(kTexture, nullptr);
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: VSync changed: swapchain re-made")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: present mode IMMEDIATE (4 modes offered)")) << log;
}

// A texture nothing has drawn or uploaded yet shows the dark grey of an empty frame.
TEST(Blit, UnwrittenTextureShowsDarkGrey) {
  DISPLAY_OR_SKIP(1280, 720);
  constexpr u64 kEmpty = 0x7400;
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init());
    nvn::Texture& t = nvn::make<nvn::Texture>(kEmpty);
    t.target = 1;
    t.format = 37;
    t.levels = 1;
    t.width = 320;
    t.height = 180;
    t.depth = 1;
  }
  nvn::gpu_present(kEmpty, nullptr);
  Picture shot;
  ASSERT_TRUE(read_dump(0, shot));
  static const u8 grey[3] = {20, 20, 26};
  std::string detail;
  EXPECT_EQ(count_off(shot, 0, 0, shot.width, shot.height, [](u32, u32) { return grey; }, 1, detail), 0u)
      << detail;
}

TEST(Fxaa, FlatAreasStayAndEdgesAreSmoothed) {
  DISPLAY_OR_SKIP(1280, 720);
  make_quadrants(kTexture, 1280, 720);
  nvn::gpu_present(kTexture, nullptr);
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: FXAA ready")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: FXAA on the presented image (1280x720)")) << log;
  expect_shown(0, 0, 1280, 720, 3, 1);
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot));
  // A straight edge stays as it is; where the four quadrants meet the corner is smoothed.
  u32 blended = 0;
  for (u32 y = 358; y < 362; ++y)
    for (u32 x = 638; x < 642; ++x) {
      const u8* c = shot.at(x, y);
      const u8* q = quadrant_colour(x, y, 1280, 720);
      for (int i = 0; i < 3; ++i)
        if (std::abs(int(c[i]) - int(q[i])) > 20) {
          blended += 1;
          break;
        }
    }
  EXPECT_GT(blended, 0u);
}

TEST(Fsr, UpscalesFlatQuadrants) {
  DISPLAY_OR_SKIP(1280, 720);
  make_quadrants(kTexture, 640, 360);
  nvn::gpu_present(kTexture, nullptr);
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: FSR 1 ready (EASU + RCAS)")) << log;
  EXPECT_TRUE(has(log, "nvn/vk: FSR 1 upscaling 640x360 (Vulkan format 37) to 1280x720 (sharpness 0.25 stops)"))
      << log;
  expect_shown(0, 0, 1280, 720, 4, 1);
}

// Views made for sRGB sources, and the order images and views are destroyed in.
std::vector<std::pair<VkImageView, VkImage>> g_views;
std::vector<u64> g_destroyed;  // views and images, as handles, in order
PFN_vkCreateImageView g_real_create_view = nullptr;
PFN_vkDestroyImageView g_real_destroy_view = nullptr;
PFN_vkDestroyImage g_real_destroy_image = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL noted_create_view(VkDevice d, const VkImageViewCreateInfo* i,
                                                 const VkAllocationCallbacks* a, VkImageView* out) {
  VkResult r = g_real_create_view(d, i, a, out);
  if (r == VK_SUCCESS && i->format == VK_FORMAT_R8G8B8A8_UNORM) g_views.push_back({*out, i->image});
  return r;
}
VKAPI_ATTR void VKAPI_CALL noted_destroy_view(VkDevice d, VkImageView v, const VkAllocationCallbacks* a) {
  g_destroyed.push_back(u64(v));
  g_real_destroy_view(d, v, a);
}
VKAPI_ATTR void VKAPI_CALL noted_destroy_image(VkDevice d, VkImage i, const VkAllocationCallbacks* a) {
  g_destroyed.push_back(u64(i));
  g_real_destroy_image(d, i, a);
}

TEST(Fsr, UnormViewsOfAnSrgbSourceGoWithTheirImage) {
  DISPLAY_OR_SKIP(1280, 720);
  constexpr u64 kSrgb = 0x7200;
  auto fill = [](u32 x, u32 y, u8* d) {
    const u8* c = quadrant_colour(x, y, 640, 360);
    d[0] = c[0];
    d[1] = c[1];
    d[2] = c[2];
    d[3] = 255;
  };
  make_quadrants(kTexture, 640, 360);
  make_picture(kSrgb, 640, 360, fill, 55);  // R8G8B8A8_SRGB
  VkImage image = VK_NULL_HANDLE;
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    image = nvn::image_of(kSrgb)->image;
    ASSERT_EQ(nvn::image_of(kSrgb)->format, VK_FORMAT_R8G8B8A8_SRGB);
    g_real_create_view = vk::p_vkCreateImageView;
    g_real_destroy_view = vk::p_vkDestroyImageView;
    g_real_destroy_image = vk::p_vkDestroyImage;
    vk::p_vkCreateImageView = noted_create_view;
    vk::p_vkDestroyImageView = noted_destroy_view;
    vk::p_vkDestroyImage = noted_destroy_image;
  }
  nvn::gpu_present(kSrgb, nullptr);
  VkImageView unorm = VK_NULL_HANDLE;
  for (auto& [view, of] : g_views)
    if (of == image) unorm = view;
  ASSERT_NE(unorm, VK_NULL_HANDLE) << "FSR sampled the sRGB source through a UNORM view";
  drop_texture(kSrgb);
  // Until the image is freed for real, once the GPU is done with it: a few presents
  // (each one is dumped, so a bounded few).
  bool freed = false;
  for (int i = 0; i < 24 && !freed; ++i) {
    nvn::gpu_present(kTexture, nullptr);
    freed = std::find(g_destroyed.begin(), g_destroyed.end(), u64(image)) != g_destroyed.end();
  }
  ASSERT_TRUE(freed);
  auto view_at = std::find(g_destroyed.begin(), g_destroyed.end(), u64(unorm));
  auto image_at = std::find(g_destroyed.begin(), g_destroyed.end(), u64(image));
  ASSERT_NE(view_at, g_destroyed.end()) << "the cached UNORM view outlived its image";
  EXPECT_LT(view_at - g_destroyed.begin(), image_at - g_destroyed.begin());
}

TEST(PresentPass, LetterboxesWithFortyRowBars) {
  DISPLAY_OR_SKIP(1280, 800);
  make_quadrants(kTexture, 1280, 720);
  nvn::gpu_present(kTexture, nullptr);
  const std::string log = run_log();
  EXPECT_TRUE(has(log, "nvn/vk: swapchain 1280x800, ")) << log;
  EXPECT_TRUE(has(log, "images, transform 1, drawn by the present pass")) << log;
  expect_shown(0, 40, 1280, 720, 1, 1);
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot));
  static const u8 black[3] = {0, 0, 0};
  std::string detail;
  auto is_black = [&](u32, u32) { return black; };
  EXPECT_EQ(count_off(shot, 0, 0, 1280, 40, is_black, 0, detail), 0u) << detail;
  EXPECT_EQ(count_off(shot, 0, 760, 1280, 800, is_black, 0, detail), 0u) << detail;
}

// With the touch controls shown every pixel is worked out with the circles: the bars stay
// black away from them and a circle lightens the picture under it by its opacity.
TEST(PresentPassShapes, CirclesOverTheLetterboxedPicture) {
  DISPLAY_OR_SKIP(1280, 800);
  make_quadrants(kTexture, 1280, 720);
  nvn::gpu_present(kTexture, nullptr);
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot)) << run_log();
  static const u8 black[3] = {0, 0, 0}, red[3] = {255, 0, 0}, lit_green[3] = {56, 255, 56};
  std::string detail;
  auto is = [](const u8* c) { return [c](u32, u32) { return c; }; };
  EXPECT_EQ(count_off(shot, 128, 0, 512, 40, is(black), 0, detail), 0u) << detail;
  EXPECT_EQ(count_off(shot, 0, 760, 768, 800, is(black), 0, detail), 0u) << detail;
  EXPECT_EQ(count_off(shot, 300, 150, 340, 250, is(red), 0, detail), 0u) << detail;
  // The X button's centre (0.905, 0.47 of the window), over green at opacity 0.22.
  EXPECT_EQ(count_off(shot, 1154, 372, 1162, 380, is(lit_green), 1, detail), 0u) << detail;
  if (!detail.empty()) save_png(shot, "shapes");
}

// The headless present draws the pass into the NX_PRESENT_TEST target and dumps it.
TEST(PresentTest, DumpsTheTurnedPicture) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 1280, 720);
  nvn::gpu_present(kTexture, nullptr);
  const int degrees = std::atoi(plat::env("NX_PRESENT_TEST").value_or("0x0:0").substr(8).c_str());
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot)) << run_log();
  ASSERT_EQ(shot.width, 640u);
  ASSERT_EQ(shot.height, 360u);
  // Where target pixel (x, y) lies in the upright picture frame.
  const bool sideways = degrees == 90 || degrees == 270;
  const float W = sideways ? 360.0f : 640.0f, H = sideways ? 640.0f : 360.0f;
  const float s = std::min(H / 720.0f, W / 1280.0f);
  const float rw = s * 1280.0f / W, rh = s * 720.0f / H;
  static const u8 black[3] = {0, 0, 0};
  u64 checked = 0, off = 0;
  std::string detail;
  for (u32 y = 0; y < 360; ++y)
    for (u32 x = 0; x < 640; ++x) {
      const float u = (float(x) + 0.5f) / 640.0f, v = (float(y) + 0.5f) / 360.0f;
      float px = u, py = v;
      if (degrees == 90) px = v, py = 1.0f - u;
      if (degrees == 180) px = 1.0f - u, py = 1.0f - v;
      if (degrees == 270) px = 1.0f - v, py = u;
      const float qx = (px - (1.0f - rw) * 0.5f) / rw, qy = (py - (1.0f - rh) * 0.5f) / rh;
      // Only pixels clear of every border by two source texels.
      const float mx = 3.0f / (rw * W), my = 3.0f / (rh * H);
      auto near = [](float q, float m) { return std::abs(q) < m || std::abs(q - 0.5f) < m || std::abs(q - 1.0f) < m; };
      if (near(qx, mx) || near(qy, my)) continue;
      const bool in = qx >= 0 && qx <= 1 && qy >= 0 && qy <= 1;
      const u8* want = in ? quadrant_colour(u32(qx * 1280), u32(qy * 720), 1280, 720) : black;
      const u8* got = shot.at(x, y);
      checked += 1;
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
        if (off++ < 4) detail += "(" + std::to_string(x) + "," + std::to_string(y) + "); ";
      }
    }
  if (off) save_png(shot, "turned");
  EXPECT_GT(checked, 100000u);
  EXPECT_EQ(off, 0u) << detail;
  EXPECT_TRUE(has(run_log(), "nvn/vk: present test: 640x360, turned " + std::to_string(degrees) + " degrees"));
}

// Without a window the present dumps the guest picture itself.
TEST(Headless, DumpsTheGuestPicture) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 320, 180);
  nvn::gpu_present(kTexture, nullptr);
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot)) << run_log();
  ASSERT_EQ(shot.width, 320u);
  std::string detail;
  EXPECT_EQ(count_off(shot, 0, 0, 320, 180, [](u32 x, u32 y) { return quadrant_colour(x, y, 320, 180); }, 0,
                      detail),
            0u)
      << detail;
  EXPECT_FALSE(has(run_log(), "nvn/vk: swapchain ")) << "no swapchain without a window";
}

// NX_DUMP_FSR: the dump is the upscaler's own output, not the guest picture.
TEST(DumpFsr, DumpsTheUpscaledPicture) {
  DISPLAY_OR_SKIP(1280, 720);
  make_quadrants(kTexture, 640, 360);
  nvn::gpu_present(kTexture, nullptr);
  Picture shot;
  ASSERT_TRUE(read_dump(1, shot)) << run_log();
  EXPECT_EQ(shot.width, 1280u);
  EXPECT_EQ(shot.height, 720u);
  std::string detail;
  EXPECT_EQ(flat_quadrants_off(shot, 0, 0, 1280, 720, 4, detail), 0u) << detail;
}

TEST(UiFrame, ShowsTheDarkClear) {
  DISPLAY_OR_SKIP(640, 360);
  ASSERT_TRUE(nvn::present_ui_frame()) << run_log();
  Picture shot;
  ASSERT_TRUE(read_dump(900001, shot)) << run_log();
  static const u8 dark[3] = {9, 6, 18};
  auto expect = [&](u32, u32) { return dark; };
  std::string detail;
  EXPECT_EQ(count_off(shot, 0, 0, shot.width, shot.height, expect, 0, detail), 0u) << detail;
  Picture screen;
  const bool shown = wait_until([&] {
    std::string d;
    return read_screen(screen) && count_off(screen, 0, 0, 640, 360, expect, 0, d) == 0;
  });
  if (!shown) save_png(screen, "screen");
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace nx::test
