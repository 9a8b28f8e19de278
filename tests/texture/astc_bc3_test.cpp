// BC3 re-encoding of decoded ASTC texels, read back through the BC decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nvn/resources/texture_astc_bc3.h"
#include "nvn/resources/texture_bc.h"

namespace nx::nvn {
namespace {

struct Texel {
  u8 r, g, b, a;
};

// One level, one layer, of w x h texels; returns the BC3 bytes.
std::vector<u8> transcode(const std::vector<Texel>& texels, u32 w, u32 h,
                          std::vector<LinearLevel>* levels_out = nullptr) {
  std::vector<u8> data(texels.size() * 4);
  std::memcpy(data.data(), texels.data(), data.size());
  LinearLevel lv;
  lv.width = w;
  lv.height = h;
  lv.blocks_wide = w;
  lv.blocks_high = h;
  lv.linear_size = u64(w) * h * 4;
  std::vector<LinearLevel> levels = {lv};
  transcode_astc_to_bc3(data, levels, 1);
  if (levels_out) *levels_out = levels;
  return data;
}

u32 color0(const std::vector<u8>& b, size_t block = 0) { return b[block * 16 + 8] | b[block * 16 + 9] << 8; }
u32 color1(const std::vector<u8>& b, size_t block = 0) { return b[block * 16 + 10] | b[block * 16 + 11] << 8; }

TEST(AstcBc3, EndpointOrder) {
  // One opaque colour: equal endpoints get color0 = color1 + 1, alpha codes all 0.
  std::vector<u8> b = transcode(std::vector<Texel>(16, {200, 100, 50, 255}), 4, 4);
  EXPECT_EQ(color0(b), 0xCB27u);
  EXPECT_EQ(color1(b), 0xCB26u);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[1], 255);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(b[i], 0);
  // White, any alpha: 0xFFFF and 0xFFFE.
  b = transcode(std::vector<Texel>(16, {255, 255, 255, 7}), 4, 4);
  EXPECT_EQ(color0(b), 0xFFFFu);
  EXPECT_EQ(color1(b), 0xFFFEu);
  // The darkest texel quantises to 0xFFFF, the brightest lower: swapped, both kept.
  std::vector<Texel> t(16, {247, 255, 255, 255});
  t[5] = {248, 252, 248, 255};
  b = transcode(t, 4, 4);
  EXPECT_EQ(color0(b), 0xFFFFu);
  EXPECT_EQ(color1(b), 0xF7FFu);
}

TEST(AstcBc3, BrightGreenAndDarkRedBothSurvive) {
  // Green is brighter but packs lower (0x07E0) than dark red (0x8000): the endpoints
  // are swapped rather than the green one dropped.
  std::vector<Texel> t(16, {128, 0, 0, 255});
  for (int i = 0; i < 8; ++i) t[i] = {0, 255, 0, 255};
  std::vector<u8> b = transcode(t, 4, 4);
  EXPECT_EQ(color0(b), 0x8000u);
  EXPECT_EQ(color1(b), 0x07E0u);
  std::vector<u8> rgba(64);
  bc_decode(68, b.data(), 4, 4, 1, rgba.data());
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    if (i < 8) {
      EXPECT_EQ(rgba[i * 4 + 0], 0);
      EXPECT_EQ(rgba[i * 4 + 1], 255);
    } else {
      EXPECT_EQ(rgba[i * 4 + 0], 132);  // 16 of 31
      EXPECT_EQ(rgba[i * 4 + 1], 0);
    }
    EXPECT_EQ(rgba[i * 4 + 3], 255);
  }
}

TEST(AstcBc3, AlphaCodes) {
  std::vector<Texel> t(16, {10, 10, 10, 100});
  t[0].a = 0;
  t[1].a = 255;
  t[2].a = 146;
  std::vector<u8> b = transcode(t, 4, 4);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[1], 0);
  u64 bits = 0;
  for (int i = 0; i < 6; ++i) bits |= u64(b[2 + i]) << (8 * i);
  EXPECT_EQ(bits & 7, 1u);       // 0 -> code 1
  EXPECT_EQ(bits >> 3 & 7, 0u);  // 255 -> code 0
  EXPECT_EQ(bits >> 6 & 7, 4u);  // 146 -> code 4 (145)
  EXPECT_EQ(bits >> 9 & 7, 5u);  // 100 -> code 5 (109)
  // The decoder's eight values are those the encoder chose from.
  std::vector<u8> rgba(64);
  bc_decode(68, b.data(), 4, 4, 1, rgba.data());
  EXPECT_EQ(rgba[2 * 4 + 3], 145);
  EXPECT_EQ(rgba[3 * 4 + 3], 109);
}

TEST(AstcBc3, EdgeBlocksRepeatTheLastRowAndColumn) {
  // 2 x 2: one block; columns 2, 3 repeat column 1, rows 2, 3 repeat row 1.
  std::vector<Texel> t = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  std::vector<LinearLevel> levels;
  std::vector<u8> b = transcode(t, 2, 2, &levels);
  ASSERT_EQ(b.size(), 16u);
  u32 idx = b[12] | b[13] << 8 | b[14] << 16 | u32(b[15]) << 24;
  auto code = [&](int x, int y) { return idx >> (2 * (y * 4 + x)) & 3; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(code(x, y), code(std::min(x, 1), std::min(y, 1)));
  // 5 x 3 gives 2 x 1 blocks.
  b = transcode(std::vector<Texel>(15, {1, 2, 3, 4}), 5, 3, &levels);
  EXPECT_EQ(levels[0].blocks_wide, 2u);
  EXPECT_EQ(levels[0].blocks_high, 1u);
  EXPECT_EQ(levels[0].linear_size, 32u);
  EXPECT_EQ(b.size(), 32u);
}

TEST(AstcBc3, LevelsAndLayersArePackedInOrder) {
  // Two levels (9x6, 4x3), three layers, as decode_astc leaves them (16-byte padding).
  std::vector<LinearLevel> levels(2);
  levels[0] = {0, 9 * 6 * 4, 0, 9, 6, 9, 6, 1};
  levels[1] = {(3 * 216 + 15) / 16 * 16, 4 * 3 * 4, 0, 4, 3, 4, 3, 1};
  std::vector<u8> data(levels[1].linear_offset + 3 * levels[1].linear_size);
  for (u32 l = 0; l < 3; ++l) {
    std::memset(&data[l * 216], 40 * (l + 1), 216);
    std::memset(&data[levels[1].linear_offset + l * 48], 200 - 10 * l, 48);
  }
  transcode_astc_to_bc3(data, levels, 3);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].linear_offset, 0u);
  EXPECT_EQ(levels[0].linear_size, 3u * 2 * 16);
  EXPECT_EQ(levels[1].linear_offset, 3u * 96);
  EXPECT_EQ(levels[1].linear_size, 16u);
  EXPECT_EQ(levels[1].width, 4u);
  ASSERT_EQ(data.size(), 3u * 96 + 3 * 16);
  for (u32 l = 0; l < 3; ++l) {
    EXPECT_EQ(data[l * 96 + 16], 40 * (l + 1)) << l;  // alpha0 of block 1 of layer l
    EXPECT_EQ(data[288 + l * 16], 200 - 10 * l) << l;
  }
  // A level whose texels are cut short stays zero.
  levels = {LinearLevel{0, 64, 0, 4, 4, 4, 4, 1}};
  data.assign(60, 9);
  transcode_astc_to_bc3(data, levels, 1);
  EXPECT_EQ(data, std::vector<u8>(16, 0));
}

}  // namespace
}  // namespace nx::nvn
