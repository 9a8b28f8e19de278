// The overlay drawn over the presented picture on Mesa's CPU device and a private Xvfb:
// what reaches the swapchain image (frame dumps) and the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "nvn/device/nvn_present.h"
#include "nvn/device/nvn_ui_frame.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "overlay/overlay.h"
#include "overlay/overlay_ui.h"
#include "overlay/overlay_vk.h"
#include "platform/os/plat.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/support/child.h"
#include "tests/support/present_fixture.h"
#include "tests/support/vk_validation.h"
#include "tests/support/wait.h"
#include "tests/support/x_windows.h"
#include "vk/vk_gen.h"

namespace nx::test {
namespace {

constexpr u64 kTexture = 0x7300;
constexpr u32 kW = 1280, kH = 720;

#define DISPLAY_OR_SKIP(w, h)                           \
  do {                                                  \
    std::string why;                                    \
    if (!start_display(w, h, why)) GTEST_SKIP() << why; \
  } while (0)

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The overlay's settings with the metrics panel in `corner`.
void show_metrics(int corner) {
  overlay::Settings s;
  s.metrics_enabled = true;
  s.overlay_position = corner;
  overlay::sync(s);
}

u64 g_presents = 0;
void present() {
  nvn::gpu_present(kTexture, nullptr);
  ++g_presents;
}

// A window sized to its content shows from its second frame on.
void present_settled() {
  present();
  present();
}

// The flat picture with #161236 at 0.82 over it.
u8 blend(u8 over, u8 under, float a) { return u8(std::lround(float(over) * a + float(under) * (1 - a))); }

struct Box {
  u32 x0, y0, x1, y1;
  bool holds(u32 x, u32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A strip of the panel's top padding, clear of its rounded corners, and the region
// the panel may take at most, for a panel in `corner`.
void panel_boxes(int corner, Box& strip, Box& most) {
  const float s = float(kH) / 1080.f;
  const u32 margin = u32(std::ceil(16 * s));
  const u32 pad = u32(12 * s);
  const bool right = corner % 2 == 1, bottom = corner >= 2;
  const u32 sx0 = margin + u32(14 * s), sx1 = sx0 + 40;
  const u32 sy0 = margin + 1, sy1 = margin + pad - 1;
  strip = {right ? kW - sx1 : sx0, bottom ? kH - sy1 : sy0, right ? kW - sx0 : sx1, bottom ? kH - sy0 : sy1};
  const u32 mw = 420, mh = 260;
  most = {right ? kW - mw : 0, bottom ? kH - mh : 0, right ? kW : mw, bottom ? kH : mh};
}

u64 panel_off(const Picture& p, int corner, std::string& detail) {
  Box strip{}, most{};
  panel_boxes(corner, strip, most);
  static const u8 panel[3] = {0x16, 0x12, 0x36};
  u8 want[3];
  auto inside = [&](u32 x, u32 y) {
    const u8* q = quadrant_colour(x, y, kW, kH);
    for (int c = 0; c < 3; ++c) want[c] = blend(panel[c], q[c], 209.f / 255.f);
    return want;
  };
  u64 off = count_off(p, strip.x0, strip.y0, strip.x1, strip.y1, inside, 2, detail);
  // Outside the panel's reach the picture is untouched.
  auto outside = [&](u32 x, u32 y) { return quadrant_colour(x, y, kW, kH); };
  for (u32 y = 0; y < kH; y += 3) {
    u32 x = 0;
    while (x < kW) {
      if (most.holds(x, y)) {
        x = most.x1;
        continue;
      }
      off += count_off(p, x, y, x + 1, y + 1, outside, 0, detail);
      ++x;
    }
  }
  return off;
}

template <class F>
void expect_dump_and_screen(u64 dump, F off_in, const char* what) {
  Picture shot;
  ASSERT_TRUE(read_dump(dump, shot)) << run_log();
  std::string detail;
  const u64 off = off_in(shot, detail);
  if (off) save_png(shot, std::string(what) + "_swapchain");
  EXPECT_EQ(off, 0u) << detail;
  Picture screen;
  const bool shown = wait_until([&] {
    std::string d;
    return read_screen(screen) && off_in(screen, d) == 0;
  });
  if (!shown) {
    save_png(screen, std::string(what) + "_screen");
    detail.clear();
    off_in(screen, detail);
  }
  EXPECT_TRUE(shown) << detail;
}

TEST(OverlayCorner, MetricsPanelSitsOverThePicture) {
  DISPLAY_OR_SKIP(kW, kH);
  const int corner = std::atoi(plat::env("NX_TEST_CORNER").value_or("0").c_str());
  make_quadrants(kTexture, kW, kH);
  show_metrics(corner);
  present_settled();
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86"), 1u) << log;
  expect_dump_and_screen(g_presents, [&](const Picture& p, std::string& d) { return panel_off(p, corner, d); },
                         "corner");
}

// Off pixels of a toast in the lower right corner over the quadrants: the right padding
// of its box in #1C1642, beside the text, and everything left of the toasts untouched.
u64 toast_off(const Picture& p, std::string& d) {
  const float s = float(kH) / 1080.f;
  const u32 right = kW - u32(std::ceil(28 * s)) - 2, bottom = kH - u32(std::ceil(28 * s)) - 2;
  static const u8 panel2[3] = {0x1C, 0x16, 0x42};
  const u8* white = quadrant_colour(kW - 1, kH - 1, kW, kH);
  u8 want[3];
  for (int c = 0; c < 3; ++c) want[c] = blend(panel2[c], white[c], 250.f / 255.f * 0.95f);
  u64 off = count_off(p, right - 8, bottom - 8, right, bottom, [&](u32, u32) { return want; }, 3, d);
  off += count_off(p, 0, 0, kW / 2, kH, [&](u32 x, u32 y) { return quadrant_colour(x, y, kW, kH); }, 0, d);
  return off;
}

// Shows `text` as a toast and presents once it has settled: it slides in over 0.22 s
// (shown again if the machine was too slow to present before it faded).
void present_toast(const char* text) {
  bool settled = false;
  for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
    overlay::ui::notify(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    present();
    Picture shot;
    std::string d;
    settled = read_dump(g_presents, shot) && toast_off(shot, d) == 0;
  }
}

// A toast in the lower right corner: its box in #1C1642 over the picture.
TEST(OverlayToast, ShowsInTheLowerRightCorner) {
  DISPLAY_OR_SKIP(kW, kH);
  make_quadrants(kTexture, kW, kH);
  present();
  present_toast("Restart the game to apply the language.");
  expect_dump_and_screen(g_presents, toast_off, "toast");
}

// A notice in another script once the ASCII atlas is on the device: every glyph loads
// into a new font texture, the backend started again on its pass without a word.
TEST(OverlayScript, ANoticeInAnotherScriptTakesANewFontTexture) {
  DISPLAY_OR_SKIP(kW, kH);
  make_quadrants(kTexture, kW, kH);
  show_metrics(1);
  present_settled();
  ASSERT_FALSE(overlay::ui::every_glyph_loaded());
  const char* text = "言語: 日本語";
  present_toast(text);
  EXPECT_TRUE(overlay::ui::every_glyph_loaded());
  EXPECT_TRUE(overlay::ui::has_glyphs(text));
  expect_dump_and_screen(g_presents, toast_off, "script");
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86"), 1u) << log;
  EXPECT_EQ(count_of(log, "overlay: embedded Noto Sans JP glyph fallback"), 1u) << log;
}

// The latest preparation-screen dump.
u64 latest_prep_dump() {
  u64 latest = 0;
  for (const auto& e : std::filesystem::directory_iterator(plat::data_root() + "/frames")) {
    const u64 n = std::strtoull(e.path().stem().c_str(), nullptr, 10);
    if (n > 900000 && n > latest) latest = n;
  }
  return latest;
}

// The fill's share of the bar on the bar's middle row: the longest run of accent-red
// pixels is the fill (text runs are short), and the bar is centred.
float fill_share(const Picture& p, std::string& detail) {
  u32 best = 0, best_x0 = 0, best_y = 0;
  for (u32 y = 0; y < p.height; ++y) {
    u32 run = 0;
    for (u32 x = 0; x < p.width; ++x) {
      const u8* c = p.at(x, y);
      const bool accent = c[0] >= 245 && c[1] >= 80 && c[1] < 210 && c[2] >= 150;
      run = accent ? run + 1 : 0;
      if (run > best) {
        best = run;
        best_x0 = x + 1 - run;
        best_y = y;
      }
    }
  }
  if (best == 0 || best_x0 >= p.width / 2) return 0;
  const float bar = 2.f * float(p.width / 2 - best_x0);
  detail = "fill of " + std::to_string(best) + " from x " + std::to_string(best_x0) + " on row " +
           std::to_string(best_y) + " of a bar " + std::to_string(bar);
  return float(best) / bar;
}

TEST(OverlayPrep, HalfwayBarIsHalfFilled) {
  DISPLAY_OR_SKIP(kW, kH);
  {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    ASSERT_TRUE(nvn::init()) << run_log();
  }
  // The bar slides towards its fraction: present until it has arrived.
  for (int i = 0; i < 40; ++i) {
    nvn::prep_progress(50, 100, true, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  auto off_in = [](const Picture& p, std::string& d) {
    const float share = fill_share(p, d);
    return u64(share < 0.46f || share > 0.54f);
  };
  expect_dump_and_screen(latest_prep_dump(), off_in, "prep");
}

TEST(OverlayOff, RecordsNothing) {
  DISPLAY_OR_SKIP(kW, kH);
  ASSERT_FALSE(overlay::enabled());
  make_quadrants(kTexture, kW, kH);
  show_metrics(0);
  present();
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "overlay: "), 0u) << log;
  expect_dump_and_screen(
      g_presents,
      [](const Picture& p, std::string& d) {
        return count_off(p, 0, 0, kW, kH, [](u32 x, u32 y) { return quadrant_colour(x, y, kW, kH); }, 0, d);
      },
      "off");
}

// A resize makes new targets only; the backend stays.
TEST(OverlayResize, MakesOnlyNewFramebuffers) {
  DISPLAY_OR_SKIP(kW, kH);
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  make_quadrants(kTexture, 640, 360);
  show_metrics(3);
  present();
  const std::string window = wait_for_window({"Tarrowfell"});
  ASSERT_FALSE(window.empty()) << "no game window";
  ASSERT_EQ(run_child("xdotool", {"windowsize", window, "1000", "600"}).code, 0);
  const bool remade = wait_until([] {
    present();
    return count_of(run_log(), "nvn/vk: swapchain 1000x600, ") > 0;
  });
  present();
  const std::string log = run_log();
  EXPECT_TRUE(remade) << log;
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86"), 1u) << log;
}

// Fast has 5 images here and On 3: the backend is made again for each count.
TEST(OverlayVsync, ImageCountChangeMakesTheBackendAgain) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 64, 64);
  show_metrics(1);
  nvn::set_vsync(1);
  present();
  nvn::set_vsync(0);
  present();
  present();
  nvn::set_vsync(1);
  present();
  present();
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "nvn/vk: VSync changed: swapchain re-made"), 2u) << log;
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86"), 3u) << log;
}

// Images of another format (here two of the test's own, left in the present layout as
// the swapchain's are) make the backend again, once, and say so.
TEST(OverlayFormat, AnotherFormatMakesTheBackendAgainOnce) {
  DISPLAY_OR_SKIP(640, 360);
  make_quadrants(kTexture, 64, 64);
  show_metrics(0);
  present_settled();
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkDevice device = nvn::vk_device();
  std::vector<VkImage> images(2);
  std::vector<VkDeviceMemory> memory(2);
  for (u32 i = 0; i < 2; ++i) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {320, 180, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ASSERT_EQ(vk::p_vkCreateImage(device, &info, nullptr, &images[i]), VK_SUCCESS);
    VkMemoryRequirements req{};
    vk::p_vkGetImageMemoryRequirements(device, images[i], &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, 0);
    ASSERT_EQ(vk::p_vkAllocateMemory(device, &alloc, nullptr, &memory[i]), VK_SUCCESS);
    vk::p_vkBindImageMemory(device, images[i], memory[i], 0);
  }
  for (u32 frame = 0; frame < 2; ++frame) {
    VkCommandBuffer cb = begin_work();
    if (frame == 0)
      for (VkImage image : images) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vk::p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                   0, 0, nullptr, 0, nullptr, 1, &b);
      }
    EXPECT_TRUE(overlay::record(cb, frame, images, VK_FORMAT_R8G8B8A8_UNORM, {320, 180})) << run_log();
    end_work();
  }
  const std::string log = run_log();
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86 on Vulkan, swapchain format 37"), 1u) << log;
  EXPECT_EQ(count_of(log, "overlay: Dear ImGui 1.86"), 2u) << log;
  overlay::release();
  for (u32 i = 0; i < 2; ++i) {
    vk::p_vkDestroyImage(device, images[i], nullptr);
    vk::p_vkFreeMemory(device, memory[i], nullptr);
  }
}

}  // namespace
}  // namespace nx::test
