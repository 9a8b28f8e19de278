// Texture dumps: listed and queued textures written as PPMs equal to their texels, raw
// dumps, the formats a dump refuses, environment-map dumps of sampled textures and the
// "dump_frames" request (each switch an entry of its own in tests.cmake).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/nvn_debug.h"
#include "platform/os/plat.h"
#include "tests/replay/gpu_diag_fixture.h"
#include "tests/support/hostile_file.h"

namespace nx::test {
namespace {

using ull = unsigned long long;

// The textures NX_DUMP_TEXTURES names in tests.cmake.
constexpr u64 kRgba8At = 0x7E10000000, kRgba16fAt = 0x7E10000100, kBc3At = 0x7E10000200, kR32fAt = 0x7E10000300,
              kR32uiAt = 0x7E10000400, kNothingAt = 0x7E10000500;
constexpr u32 kSize = 8;

// Half floats of values with few mantissa bits (x/8 and the like), exactly.
u16 half(float v) {
  if (v == 0) return 0;
  u32 bits;
  std::memcpy(&bits, &v, 4);
  const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
  return u16(((bits >> 16) & 0x8000) | (u32(exponent) << 10) | ((bits >> 13) & 0x3ff));
}
u8 unorm8(float v) { return u8(std::lround(std::fmin(std::fmax(v, 0.f), 1.f) * 255.f)); }

std::string dump_path(u64 frame, u64 address, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof name, "/%05llu_%llx.%s", ull(frame), ull(address), ext);
  return frames_dir() + name;
}

class GpuDump : public GpuDiag {
 protected:
  void dump(u64 frame) {
    std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
    nvn::debug_dump_requested(frame);
  }
  void expect_ppm(u64 frame, u64 address, const Picture& want, const char* name) {
    Picture got;
    EXPECT_TRUE(read_ppm(dump_path(frame, address, "ppm"), got)) << name;
    EXPECT_EQ(pictures_differ(got, want, 1, name), 0u) << name;
  }
};

// NX_DUMP_TEXTURES lists the six addresses, NX_DUMP_TARGET_EVERY=1.
TEST_F(GpuDump, ListedTexturesAreWrittenAsTheirTexels) {
  clear_frames();
  Picture rgba8, rgba16f, bc3, r32f;
  for (Picture* p : {&rgba8, &rgba16f, &bc3, &r32f}) {
    p->width = p->height = kSize;
    p->rgb.resize(kSize * kSize * 3);
  }
  std::vector<u8> b8, b16, b32, b32ui;
  // BC3 blocks of one colour each (indices 0, alpha 255): red, green, blue, white.
  const u16 block_colour[4] = {0xf800, 0x07e0, 0x001f, 0xffff};
  const u8 block_rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  std::vector<u8> bbc3;
  for (int b = 0; b < 4; ++b) {
    const u8 block[16] = {255, 255, 0, 0, 0, 0, 0, 0, u8(block_colour[b]), u8(block_colour[b] >> 8), 0, 0, 0, 0, 0, 0};
    bbc3.insert(bbc3.end(), block, block + 16);
  }
  for (u32 y = 0; y < kSize; ++y)
    for (u32 x = 0; x < kSize; ++x) {
      const size_t i = (y * kSize + x) * 3;
      const u8 t8[4] = {u8(x * 32), u8(y * 32), 200, 255};
      b8.insert(b8.end(), t8, t8 + 4);
      const float f[4] = {x / 8.f, y / 8.f, 0.5f, 1};
      for (float v : f) {
        const u16 h = half(v);
        b16.push_back(u8(h));
        b16.push_back(u8(h >> 8));
      }
      const float r = float(x + y) / 16.f;
      b32.resize(b32.size() + 4);
      std::memcpy(&b32[b32.size() - 4], &r, 4);
      const u32 word = x;
      b32ui.resize(b32ui.size() + 4);
      std::memcpy(&b32ui[b32ui.size() - 4], &word, 4);
      for (int c = 0; c < 3; ++c) {
        rgba16f.rgb[i + c] = unorm8(f[c]);
        bc3.rgb[i + c] = block_rgb[(y / 4) * 2 + x / 4][c];
      }
      r32f.rgb[i] = unorm8(r);
    }
  texture_with(kRgba8At, kSize, kSize, nvn_format_of(VK_FORMAT_R8G8B8A8_UNORM), b8);
  texture_with(kRgba16fAt, kSize, kSize, nvn_format_of(VK_FORMAT_R16G16B16A16_SFLOAT), b16);
  texture_with(kBc3At, kSize, kSize, nvn_format_of(VK_FORMAT_BC3_UNORM_BLOCK), bbc3);
  texture_with(kR32fAt, kSize, kSize, nvn_format_of(VK_FORMAT_R32_SFLOAT), b32);
  texture_with(kR32uiAt, kSize, kSize, nvn_format_of(VK_FORMAT_R32_UINT), b32ui);
  ASSERT_EQ(image(kBc3At).format, VK_FORMAT_BC3_UNORM_BLOCK);
  rgba8 = picture_of(read(kRgba8At), kSize, kSize);
  new_log();

  dump(0);
  EXPECT_EQ(count_of(new_log(), "nvn: dump "), 0u) << "frame 0 is never dumped";
  dump(3);
  expect_ppm(3, kRgba8At, rgba8, "rgba8");
  expect_ppm(3, kRgba16fAt, rgba16f, "rgba16f");
  expect_ppm(3, kBc3At, bc3, "bc3");
  expect_ppm(3, kR32fAt, r32f, "r32f");
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "nvn: dump 7e10000000 at 3: ok"), 1u) << log;
  EXPECT_EQ(count_of(log, "nvn: dump 7e10000500 at 3: no image"), 1u) << log;
  // A blit from an integer image into 8-bit RGBA is not valid: skipped with a line.
  EXPECT_EQ(count_of(log, "nvn: dump skipped texture 7e10000400 with VkFormat 98: an integer format"), 1u) << log;
  EXPECT_TRUE(file_bytes(dump_path(3, kR32uiAt, "ppm")).empty());
  EXPECT_TRUE(file_bytes(dump_path(3, kNothingAt, "ppm")).empty());

  // Queued twice: dumped once more; the queue empties.
  nvn::debug_dump_add(kRgba8At);
  nvn::debug_dump_add(kRgba8At);
  nvn::debug_dump_add(0);
  EXPECT_EQ(nvn::g_dump_extra.size(), 1u);
  dump(5);
  EXPECT_EQ(count_of(new_log(), "nvn: dump 7e10000000 at 5: ok"), 2u);
  EXPECT_TRUE(nvn::g_dump_extra.empty());
  expect_ppm(5, kRgba8At, rgba8, "rgba8_queued");
}

// NX_DUMP_RAW=1, NX_DUMP_TEXTURES lists the RGBA8 and R32_SFLOAT textures.
TEST_F(GpuDump, RawWritesR32FloatTexelsAndSkipsRgba8) {
  clear_frames();
  std::vector<u8> b8(kSize * kSize * 4, 0x7f), b32(kSize * kSize * 4);
  for (u32 i = 0; i < kSize * kSize; ++i) {
    const float v = float(i) * 0.25f - 3.f;
    std::memcpy(&b32[i * 4], &v, 4);
  }
  texture_with(kRgba8At, kSize, kSize, nvn_format_of(VK_FORMAT_R8G8B8A8_UNORM), b8);
  texture_with(kR32fAt, kSize, kSize, nvn_format_of(VK_FORMAT_R32_SFLOAT), b32);
  const std::vector<u32> texels = read(kR32fAt);
  new_log();
  dump(2);
  // The folder is made by the raw dump itself.
  const std::vector<u8> raw = file_bytes(dump_path(2, kR32fAt, "raw"));
  ASSERT_EQ(raw.size(), 12u + kSize * kSize * 4);
  u32 header[3];
  std::memcpy(header, raw.data(), 12);
  EXPECT_EQ(header[0], kSize);
  EXPECT_EQ(header[1], kSize);
  EXPECT_EQ(header[2], u32(VK_FORMAT_R32_SFLOAT));
  EXPECT_EQ(std::memcmp(raw.data() + 12, texels.data(), kSize * kSize * 4), 0);
  EXPECT_EQ(std::memcmp(raw.data() + 12, b32.data(), b32.size()), 0);
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "nvn: raw dump skipped texture 7e10000000 with unsupported VkFormat 37"), 1u) << log;
  EXPECT_TRUE(file_bytes(dump_path(2, kRgba8At, "raw")).empty());
  EXPECT_TRUE(file_bytes(dump_path(2, kRgba8At, "ppm")).empty());
}

// NX_DUMP_ON_FS=A, NX_DUMP_ANY=1, NX_DUMP_TARGET_EVERY=1: A's draw on a 2D target dumps
// the target and the texture it samples, found by its address.
TEST_F(GpuDump, EnvironmentMapDumpsTheSampledTexture) {
  clear_frames();
  make_textures();
  const Picture red = picture_of(read(source_), 4, 4);
  submit_draws(target_, source_, {bind(a_), draw_of(3)});
  const std::string log = new_log();
  EXPECT_EQ(count_of(log, "map dump: sample=100001"), 1u) << "the line keeps the handle\n" << log;
  EXPECT_EQ(count_of(log, "no image"), 0u) << log;
  expect_ppm(1, source_, red, "sampled");
  Picture target;
  ASSERT_TRUE(read_ppm(dump_path(1, target_, "ppm"), target));
  EXPECT_EQ(pictures_differ(target, picture_of(read(target_), 16, 16), 1, "target"), 0u);
  EXPECT_EQ(target.at(8, 8)[0], 255) << "A drew the sampled red";
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

std::vector<u64> dues(u64 from, u64 to) {
  std::vector<u64> out;
  for (u64 p = from; p < to; ++p)
    if (nvn::frame_dump_due(p)) out.push_back(p);
  return out;
}

void write_request(const char* text) {
  FILE* f = std::fopen((plat::data_root() + "/dump_frames").c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs(text, f);
  std::fclose(f);
}

// The "dump_frames" control file, without NX_DUMP_FRAMES: looked for at the first
// present and then every 60; each file is one request, read once and removed.
TEST(DumpFramesFile, FiveEveryThreeThenTheDefaults) {
  write_request("5 3");
  EXPECT_EQ(dues(100, 160), (std::vector<u64>{102, 105, 108, 111, 114}));
  EXPECT_TRUE(file_bytes(plat::data_root() + "/dump_frames").empty());
  EXPECT_NE(run_log().find("dump_frames: the next 5 frames, every 3 (from present 100)"), std::string::npos);
  write_request("");
  const std::vector<u64> defaults = dues(160, 400);
  ASSERT_EQ(defaults.size(), 40u);
  EXPECT_EQ(defaults.front(), 160u);
  EXPECT_EQ(defaults.back(), 238u);
}

// A folder, a pipe or the zero device named "dump_frames" is no request: it is said once
// in the log, left where it is, and asks for nothing; the check never blocks.
TEST(DumpFramesFile, WhatIsNoRegularFileAsksForNothing) {
  const std::string path = plat::data_root() + "/dump_frames";
  const std::pair<const char*, const char*> kinds[] = {
      {"folder", "a folder"}, {"fifo", "a pipe"}, {"zero-device link", "a device"}};
  u64 present = 1000;
  for (const auto& [kind, reason] : kinds) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(make_hostile(path, kind));
    EXPECT_TRUE(dues(present, present + 300).empty());
    present += 300;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_NE(run_log().find("dump_frames: " + path + " is no request (" + reason + "): ignored"), std::string::npos);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace nx::test
