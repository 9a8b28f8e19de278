// NVN-to-Vulkan maps. Each test runs in a process of its own: the ASTC settings are
// fixed once per process, and the ASTC switches run as entries of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_formats.h"

namespace nvn = nx::nvn;
using nx::u32;

namespace {

// An unset variable reads as an empty string, which the ASTC tests take as the default setting.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Expected vk_format answers for the ASTC fallbacks; the plain and Srgb names pair with codes
// 121–134 and 135–148 in the tests below.
constexpr u32 kRgba8 = 37, kRgba8Srgb = 43, kBc3 = 137, kBc3Srgb = 138;

}  // namespace

// Codes past the table, such as 81, 100, 120, 157 and 0xFFFFFFFF, map to format 0 with aspect 0,
// as does code 0; the aspects shown run from 0 to 3.
TEST(Formats, TableEntriesAndRanges) {
  struct Case {
    u32 nvn, vk, aspect;
  } cases[] = {
      {0, 0, 0},     {1, 9, 0},      {37, 37, 0},   {49, 127, 2},  {50, 124, 1},   {51, 126, 1},
      {53, 130, 3},  {54, 130, 3},   {56, 43, 0},   {57, 1000340001, 0}, {65, 131, 0}, {80, 143, 0},
      {81, 0, 0},    {100, 0, 0},    {120, 0, 0},   {149, 5, 0},   {150, 7, 0},    {156, 50, 0},
      {157, 0, 0},   {0xFFFFFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nvn);
    EXPECT_EQ(nvn::vk_format(c.nvn), c.vk);
    EXPECT_EQ(nvn::format_aspect(c.nvn), c.aspect);
  }
  // The vertex map answers codes such as 81, 100 and 108 that vk_format leaves at 0, and agrees
  // with vk_format on 37.
  EXPECT_EQ(nvn::vk_vertex_format(100), 40u);
  EXPECT_EQ(nvn::vk_vertex_format(81), 11u);
  EXPECT_EQ(nvn::vk_vertex_format(108), 67u);
  EXPECT_EQ(nvn::vk_vertex_format(37), 37u);
}

// The switch is process-wide state, so it is set back to false after the check; code 63 moves from
// 97 to 122 while it is on.
TEST(Formats, R11G11B10FollowsTheDevice) {
  EXPECT_EQ(nvn::vk_format(63), 97u);  // no device
  nvn::set_native_r11g11b10(true);
  EXPECT_EQ(nvn::vk_format(63), 122u);
  nvn::set_native_r11g11b10(false);
  EXPECT_EQ(nvn::vk_format(63), 97u);
}

TEST(Formats, TexelSizes) {
  struct Case {
    u32 vk, bytes;
  } cases[] = {{9, 1}, {127, 1}, {15, 0}, {124, 2}, {1000340001, 2}, {23, 3}, {44, 4}, {122, 4}, {125, 0},
               {130, 0}, {84, 6}, {97, 8}, {106, 12}, {109, 16}, {131, 0}, {133, 0}, {0, 0}};
  // A result of 0 marks formats for which the function gives no per-texel size, 0 itself included.
  for (const Case& c : cases) EXPECT_EQ(nvn::vk_block_bytes(c.vk), c.bytes) << c.vk;
}

// Out-of-range inputs fall to a fixed default for each map: blend factor 0 and 101 give 1, blend
// op 6 gives 0, compare 0 and 8 give 7, stencil op 9 gives 0, cull 4 gives 0, topology 1000 gives
// 3 and index size 7 gives 4.
TEST(Formats, EnumerationMaps) {
  EXPECT_EQ(nvn::vk_blend_factor(0), 1u);
  EXPECT_EQ(nvn::vk_blend_factor(101), 1u);
  EXPECT_EQ(nvn::vk_blend_factor(1), 0u);
  EXPECT_EQ(nvn::vk_blend_factor(5), 6u);
  EXPECT_EQ(nvn::vk_blend_factor(9), 4u);
  EXPECT_EQ(nvn::vk_blend_factor(11), 14u);
  EXPECT_EQ(nvn::vk_blend_factor(12), 1u);
  EXPECT_EQ(nvn::vk_blend_factor(19), 18u);
  EXPECT_EQ(nvn::vk_blend_factor(96), 1u);
  EXPECT_EQ(nvn::vk_blend_factor(97), 10u);
  EXPECT_EQ(nvn::vk_blend_factor(100), 13u);
  EXPECT_EQ(nvn::vk_blend_op(1), 0u);
  EXPECT_EQ(nvn::vk_blend_op(5), 4u);
  EXPECT_EQ(nvn::vk_blend_op(6), 0u);
  EXPECT_EQ(nvn::vk_compare(0), 7u);
  EXPECT_EQ(nvn::vk_compare(1), 0u);
  EXPECT_EQ(nvn::vk_compare(7), 6u);
  EXPECT_EQ(nvn::vk_compare(8), 7u);
  EXPECT_EQ(nvn::vk_stencil_op(1), 0u);
  EXPECT_EQ(nvn::vk_stencil_op(2), 1u);
  EXPECT_EQ(nvn::vk_stencil_op(8), 7u);
  EXPECT_EQ(nvn::vk_stencil_op(9), 0u);
  EXPECT_EQ(nvn::vk_cull(3), 3u);
  EXPECT_EQ(nvn::vk_cull(4), 0u);
  const u32 topology[] = {0, 1, 3, 2, 3, 4, 5, 3};
  for (u32 p = 0; p < 8; ++p) EXPECT_EQ(nvn::vk_topology(p), topology[p]) << p;
  EXPECT_EQ(nvn::vk_topology(1000), 3u);
  EXPECT_EQ(nvn::vk_index_type(0), 1000265000u);
  EXPECT_EQ(nvn::vk_index_type(1), 0u);
  EXPECT_EQ(nvn::vk_index_type(2), 1u);
  EXPECT_EQ(nvn::index_size(0), 1u);
  EXPECT_EQ(nvn::index_size(1), 2u);
  EXPECT_EQ(nvn::index_size(7), 4u);
}

// The settings bring-up makes on a device with ASTC support, under whatever switches
// this process runs with.
TEST(Astc, WithDeviceSupport) {
  // With no set_astc_native call yet, the default reports native support.
  EXPECT_TRUE(nvn::astc_native());  // before bring-up
  EXPECT_TRUE(nvn::is_astc(121) && nvn::is_astc(148) && !nvn::is_astc(120) && !nvn::is_astc(149));
  // The second argument is false only in the test whose name says BC is missing.
  nvn::set_astc_native(true, true);
  std::string decode = env("NX_ASTC_DECODE");
  if (decode.empty()) {
    EXPECT_TRUE(nvn::astc_native());
    EXPECT_EQ(nvn::vk_format(121), 157u);
    EXPECT_EQ(nvn::vk_format(134), 183u);
    EXPECT_EQ(nvn::vk_format(135), 158u);
    EXPECT_EQ(nvn::vk_format(148), 184u);
    EXPECT_FALSE(nvn::astc_decoded(121));
  } else if (decode == "srgb") {
    EXPECT_FALSE(nvn::astc_native());
    EXPECT_EQ(nvn::vk_format(121), 157u);
    EXPECT_EQ(nvn::vk_format(135), kRgba8Srgb);
    EXPECT_TRUE(nvn::astc_decoded(135));
    EXPECT_FALSE(nvn::astc_decoded(121));
  } else if (decode == "79,7a") {
    EXPECT_EQ(nvn::vk_format(121), kRgba8);
    EXPECT_EQ(nvn::vk_format(122), kRgba8);
    EXPECT_EQ(nvn::vk_format(123), 161u);
    EXPECT_EQ(nvn::vk_format(135), 158u);
    EXPECT_TRUE(nvn::astc_decoded(122));
    EXPECT_FALSE(nvn::astc_decoded(123));
  } else if (decode == "1") {
    EXPECT_EQ(nvn::vk_format(121), kRgba8);
    EXPECT_EQ(nvn::vk_format(148), kRgba8Srgb);
    EXPECT_TRUE(nvn::astc_decoded(121) && nvn::astc_decoded(148));
  } else {
    // An unrecognised switch value fails the test instead of passing with nothing checked.
    ADD_FAILURE() << "no expectation for NX_ASTC_DECODE=" << decode;
  }
  EXPECT_FALSE(nvn::astc_decoded(37));
}

TEST(Astc, WithoutDeviceSupport) {
  testing::internal::CaptureStderr();
  // The capture wraps this call because the profile message is printed by set_astc_native itself
  // and not by later lookups.
  nvn::set_astc_native(false, true);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(nvn::astc_native());
  if (env("NX_LOW_VRAM_PROFILE") == "1") {
    EXPECT_NE(err.find("nvn/vk: Low VRAM profile: ASTC will be transcoded to BC3 (textureCompressionBC available)"),
              std::string::npos)
        << err;
    // Under the low-VRAM profile every ASTC code is transcoded: 121–134 map to kBc3 and 135–148 to
    // kBc3Srgb.
    for (u32 f = 121; f <= 134; ++f) EXPECT_EQ(nvn::vk_format(f), kBc3) << f;
    for (u32 f = 135; f <= 148; ++f) EXPECT_EQ(nvn::vk_format(f), kBc3Srgb) << f;
  } else {
    EXPECT_EQ(nvn::vk_format(121), kRgba8);
    EXPECT_EQ(nvn::vk_format(135), kRgba8Srgb);
  }
  // The decode switch needs device support: without it the classes stay decoded.
  EXPECT_TRUE(nvn::astc_decoded(121) && nvn::astc_decoded(135));
}

TEST(Astc, LowVramWithoutBc) {
  testing::internal::CaptureStderr();
  nvn::set_astc_native(false, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nvn::vk_format(121), kRgba8);
  bool warned = err.find("nvn/vk: Low VRAM profile requested but BC texture compression is unavailable; "
                         "using RGBA8 ASTC fallback") != std::string::npos;
  // The warning appears only when NX_LOW_VRAM_PROFILE is exactly 1; the RGBA8 fallback holds
  // either way.
  EXPECT_EQ(warned, env("NX_LOW_VRAM_PROFILE") == "1") << err;
}
