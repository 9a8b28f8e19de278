// The demo game's own Vulkan end to end: `orbel --play` with NX_DEMO_SCENARIO=vk makes
// the guest's instance, device, queue and a surface on the game window through the
// bridge, clears an image, copies it to a buffer behind barriers whose image arguments
// go on the guest stack, and reads the colour back through mapped memory.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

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
      NX_ORBEL_PATH, {"--play"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG", "NX_DEMO_SCENARIO=vk", "-NX_VK_VALIDATION"});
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
        "[guest] demo: vk read back 4x4:", "[guest] demo: vk check ok", "[guest] demo: done"}) {
    size_t p = log.find(line, at);
    ASSERT_NE(p, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = p;
  }
  // Each surface extension once: the game's own and the host's added one.
  EXPECT_EQ(count(log, "game wants VK_KHR_surface"), 1u) << log;
  EXPECT_EQ(count(log, "-> null"), 0u) << log;
  EXPECT_EQ(count(log, "not available on this host"), 0u) << log;

  EXPECT_EQ(nx::test::validation_errors(), "");
}

}  // namespace
