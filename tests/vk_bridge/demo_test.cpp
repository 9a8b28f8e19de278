// The demo game's own Vulkan end to end: `orbel --play` with NX_DEMO_SCENARIO=vk makes
// the guest's instance, device, queue and a surface on the game window through the
// bridge, clears an image, copies it to a buffer behind barriers whose image arguments
// go on the guest stack, and reads the colour back through mapped memory; then it
// presents five frames of their own colours into a swapchain of four images, which the
// bridge hides behind three.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/gamelib/lib/vk_demo.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/vk_validation.h"
#include "tests/window/background.h"

namespace {

constexpr int kSize = 4;
const std::string kReadBack = "[guest] demo: vk read back 4x4:";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The texels the demo read back, as its log line gives them (RGBA bytes in hex).
std::vector<std::string> read_back(const std::string& log) {
  std::vector<std::string> texels;
  size_t at = log.find(kReadBack);
  if (at == std::string::npos) return texels;
  std::istringstream line(log.substr(at + kReadBack.size(), log.find('\n', at) - at - kReadBack.size()));
  for (std::string t; line >> t;) texels.push_back(t);
  return texels;
}

// Writes the texels beside the run's log; answers the path.
std::string save_png(const std::vector<std::string>& texels) {
  std::vector<unsigned char> rgba(kSize * kSize * 4, 0);
  for (size_t i = 0; i < texels.size() && i < kSize * kSize; ++i) {
    unsigned v = 0;
    if (std::sscanf(texels[i].c_str(), "%8x", &v) != 1) continue;
    for (int b = 0; b < 4; ++b) rgba[4 * i + b] = static_cast<unsigned char>(v >> (24 - 8 * b));
  }
  const std::string log = nx::plat::env("NX_LOG").value_or("vk_demo.log");
  const std::string path = log.substr(0, log.rfind('/') + 1) + "vk_demo_read_back.png";
  stbi_write_png(path.c_str(), kSize, kSize, 4, rgba.data(), kSize * 4);
  return path;
}

TEST(VkDemo, ClearsCopiesAndReadsBackTheExactColourThroughTheBridge) {
  nx::test::TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::ChildResult r = nx::test::run_child(
      NX_ORBEL_PATH, {"--play"},
      {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG", "NX_DEMO_SCENARIO=vk", "-NX_VK_VALIDATION", "NX_SCREENSHOT=2,5"});
  const std::string log = nx::test::read_file(dir / "nx.log");
  EXPECT_EQ(r.code, 0) << r.err << log;
  const std::vector<std::string> texels = read_back(log);
  bool exact = texels.size() == size_t(kSize * kSize);
  for (const std::string& t : texels) exact = exact && t == "336699ff";
  EXPECT_TRUE(exact) << "read back: " << save_png(texels);
  size_t at = 0;
  for (const char* line :
       {"[guest] demo: native window open", "vkCreateInstance: game wants VK_KHR_surface\n",
        "vkCreateInstance: game wants VK_NN_vi_surface (not on this host, dropped)",
        "vkCreateInstance -> 0 (2 extensions", "vkCreateViSurfaceNN -> VK_KHR_xlib_surface surface on ",
        "[guest] demo: vk surface fa4e00000001: family 0 supported 1, extent ", "vkCreateDevice -> 0",
        "[guest] demo: vk read back 4x4:", "vk: 4 host swapchain images, the game sees 3 (copied on present)\n",
        "[guest] demo: vk swapchain ", "[guest] demo: vk frame 1 image 0\n", "[guest] demo: vk frame 2 image 1\n",
        "[guest] demo: vk frame 3 image 2\n", "[guest] demo: vk frame 4 image 0\n",
        "[guest] demo: vk frame 5 image 1\n", "[guest] demo: vk presented 5 frames", "[guest] demo: vk check ok",
        "[guest] demo: done"}) {
    size_t p = log.find(line, at);
    ASSERT_NE(p, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = p;
  }
  // Each surface extension once: the game's own and the host's added one.
  EXPECT_EQ(count(log, "game wants VK_KHR_surface"), 1u) << log;
  EXPECT_EQ(count(log, "-> null"), 0u) << log;
  EXPECT_EQ(count(log, "not available on this host"), 0u) << log;

  EXPECT_EQ(count(log, "vk: frame 1 presented (0), 0.0 fps"), 1u) << log;

  // Presents 2 and 5 captured, and nothing else, at the swapchain's extent.
  unsigned w = 0, h = 0;
  const size_t at_chain = log.find("[guest] demo: vk swapchain ");
  ASSERT_NE(at_chain, std::string::npos);
  ASSERT_EQ(std::sscanf(log.c_str() + at_chain, "[guest] demo: vk swapchain %ux%u, 3 images", &w, &h), 2) << log;
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "captures")) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"frame_2.bmp", "frame_5.bmp"}));
  for (unsigned n : {2u, 5u}) {
    SCOPED_TRACE(n);
    const std::string file = nx::test::read_file(dir / ("captures/frame_" + std::to_string(n) + ".bmp"));
    ASSERT_EQ(file.size(), 54 + size_t(w) * h * 4);
    std::string header(54, '\0');
    auto put = [&](size_t at, unsigned v, int bytes) {
      for (int i = 0; i < bytes; ++i) header[at + i] = char(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put(2, unsigned(file.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, w, 4);
    put(22, unsigned(-int(h)), 4);
    put(26, 1, 2);
    put(28, 32, 2);
    EXPECT_EQ(file.substr(0, 54), header);
    unsigned char bgra[4];
    guest_vk_demo::frame_colour(n, bgra);
    size_t off = 0;
    for (size_t i = 54; i < file.size(); ++i) off += static_cast<unsigned char>(file[i]) != bgra[(i - 54) % 4];
    EXPECT_EQ(off, 0u);
  }
  EXPECT_EQ(nx::test::validation_errors(), "");
}

// The same run held open on a private display: the screen shows the last frame's colour
// over the whole window.
TEST(VkDemo, TheScreenShowsTheLastFrame) {
  using namespace nx::test;
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TempDir dir;
  write_game_data(dir.path());
  write_file(dir / "pc-settings.ini", "width=640\nheight=360\n");
  Background p({NX_ORBEL_PATH, "--play"}, {"NX_DATA_ROOT=" + dir.path(), "NX_DEMO_SCENARIO=vk:4:0x0:5:hold"});
  unsigned char bgra[4];
  guest_vk_demo::frame_colour(5, bgra);
  const nx::u8 want[3] = {bgra[2], bgra[1], bgra[0]};
  Picture screen;
  std::string detail;
  const bool shown = eventually([&] {
    if (p.poll() >= 0 || !read_screen(screen)) return false;
    if (read_file(dir / "nx.log").find("[guest] demo: done") == std::string::npos) return false;
    detail.clear();
    return count_off(screen, 0, 0, screen.width, screen.height, [&](nx::u32, nx::u32) { return want; }, 0, detail) == 0;
  });
  if (!shown) save_png(screen, "vk_demo_screen");
  EXPECT_TRUE(shown) << detail << "\nexit " << p.poll() << "\n" << read_file(dir / "nx.log");
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
