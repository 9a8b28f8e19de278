// What guest texture descriptors can claim beyond real textures: block footprints the
// format does not have and sizes that do not fit in memory, for the ASTC decoder and
// the BC3 transcoder; and a probe of random blocks, sizes and footprints whose buffers
// are exactly as large as needed (run it under AddressSanitizer; more blocks with
// --gtest_repeat and --gtest_random_seed=0).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_astc_bc3.h"

namespace nx::nvn {
namespace {

std::vector<u8> random_bytes(std::mt19937_64& rng, u64 n) {
  std::vector<u8> v(n);
  for (u8& b : v) b = u8(rng());
  return v;
}

LinearLevel level(u32 w, u32 h, u64 linear_size, u64 offset = 0) {
  LinearLevel lv;
  lv.linear_offset = offset;
  lv.linear_size = linear_size;
  lv.width = w;
  lv.height = h;
  return lv;
}

TEST(AstcLimits, FootprintsOutsideFourToTwelveDecodeNothing) {
  std::mt19937_64 rng(5);
  const std::vector<u8> blocks = random_bytes(rng, 64 * 16);
  struct Case {
    u32 w, h;
  };
  for (Case c : {Case{13, 13}, Case{12, 13}, Case{13, 4}, Case{3, 4}, Case{4, 3}, Case{0, 0},
                 Case{16, 16}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<u8> texels(32 * 32 * 4, 0xEE);
    EXPECT_FALSE(astc_decode_block(blocks.data(), c.w, c.h, false, texels.data()));
    EXPECT_EQ(texels, std::vector<u8>(texels.size(), 0xEE));
    EXPECT_EQ(astc_decode_image(blocks.data(), 26, 26, 1, c.w, c.h, true, texels.data()), 0u);
    EXPECT_EQ(texels, std::vector<u8>(texels.size(), 0xEE));

    // The texture keeps its RGBA8 levels, black.
    std::vector<u8> data = blocks;
    std::vector<LinearLevel> levels = {level(8, 8, 16 * 4)};
    testing::internal::CaptureStderr();
    decode_astc(121, data, levels, 1, c.w, c.h);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].linear_size, 8u * 8 * 4);
    EXPECT_EQ(data, std::vector<u8>(8 * 8 * 4, 0));
    EXPECT_NE(err.find("nvn/vk: ASTC block footprint " + std::to_string(c.w) + "x" +
                       std::to_string(c.h) + " not supported: left black"),
              std::string::npos)
        << err;
  }
  // The edges of the range decode.
  std::vector<u8> texels(12 * 12 * 4);
  const u8 void_extent[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0, 1, 0, 2, 0, 3, 0, 4};
  for (u32 side : {4u, 12u}) {
    EXPECT_TRUE(astc_decode_block(void_extent, side, side, false, texels.data()));
    EXPECT_EQ(texels[(side * side - 1) * 4 + 3], 4);
  }
}

// Sizes that wrap 64 bits (a 2^30 x 2^30 level of 16 layers is 2^66 bytes of RGBA8) or
// that no buffer can hold: the texture is dropped, nothing is read or written.
TEST(AstcLimits, SizesThatDoNotFitAreDropped) {
  std::mt19937_64 rng(6);
  const std::vector<u8> input = random_bytes(rng, 4096);
  struct Case {
    const char* what;
    std::vector<LinearLevel> levels;
    u32 layers;
  };
  const Case cases[] = {
      {"2^30 square, 16 layers", {level(1u << 30, 1u << 30, 16)}, 16},
      {"largest level", {level(~0u, ~0u, 16)}, 1},
      {"2^62 bytes in one level", {level(1u << 30, 1u << 30, 16)}, 1},
      {"levels that add up to 2^62", {level(1u << 29, 1u << 29, 16), level(1u << 29, 1u << 29, 16)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> data = input;
    std::vector<LinearLevel> levels = c.levels;
    testing::internal::CaptureStderr();
    decode_astc(121, data, levels, c.layers, 4, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(levels.empty());
    EXPECT_TRUE(data.empty());
    EXPECT_NE(err.find("is too large to decode: dropped"), std::string::npos) << err;

    data = input;
    levels = c.levels;
    transcode_astc_to_bc3(data, levels, c.layers);
    EXPECT_TRUE(levels.empty());
    EXPECT_TRUE(data.empty());
  }
}

// Random blocks, sizes, layers and footprints (some the decoder refuses), decoded into
// buffers of exactly the size needed, then transcoded.
TEST(AstcLimits, RandomBlocksStayInsideTheirBuffers) {
  std::mt19937_64 rng(testing::UnitTest::GetInstance()->random_seed());
  u64 blocks_done = 0;
  testing::internal::CaptureStderr();  // short levels are logged
  while (blocks_done < 400000) {
    const bool odd_footprint = rng() % 16 == 0;
    const u32 bw = odd_footprint ? u32(rng() % 16) : 4 + u32(rng() % 9);
    const u32 bh = odd_footprint ? u32(rng() % 16) : 4 + u32(rng() % 9);
    const u32 w = 1 + u32(rng() % 70), h = 1 + u32(rng() % 70), layers = 1 + u32(rng() % 3);
    if (bw && bh) {
      const u64 bx = (w + bw - 1) / bw, by = (h + bh - 1) / bh;
      const std::vector<u8> blocks = random_bytes(rng, bx * by * layers * 16);
      std::vector<u8> texels(u64(w) * h * layers * 4);
      astc_decode_image(blocks.data(), w, h, layers, bw, bh, rng() & 1, texels.data());
      std::vector<u8> one(u64(bw) * bh * 4);
      astc_decode_block(blocks.data(), bw, bh, false, one.data());
      blocks_done += bx * by * layers;
    }
    // A texture of two levels, the second possibly cut short.
    const u32 w1 = std::max(w / 2, 1u), h1 = std::max(h / 2, 1u);
    const u64 size0 = bw && bh ? u64((w + bw - 1) / bw) * ((h + bh - 1) / bh) * 16 : 16;
    const u64 size1 = bw && bh ? u64((w1 + bw - 1) / bw) * ((h1 + bh - 1) / bh) * 16 : 16;
    std::vector<LinearLevel> levels = {level(w, h, size0), level(w1, h1, size1, size0 * layers)};
    std::vector<u8> data = random_bytes(rng, size0 * layers + rng() % (size1 * layers + 1));
    decode_astc(rng() & 1 ? 121 : 135, data, levels, layers, bw, bh);
    transcode_astc_to_bc3(data, levels, layers);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(data.size(), (levels[0].linear_size + levels[1].linear_size) * layers);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace nx::nvn
