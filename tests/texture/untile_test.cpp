// Block-linear layout numbers and untiling against a byte-by-byte tiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "nvn/resources/nvn_texture_untile.h"

namespace nx::nvn {
namespace {

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }

// Where byte x (bytes) of block row y of slice z lies in a tiled level: written from
// the layout's definition one byte at a time, independently of the untiler.
u64 tiled_address(u64 x, u64 y, u64 z, u64 row_bytes, u64 by, u64 bh, u64 bd) {
  u64 gx = ceil_div(row_bytes, 64), bs = bh * bd * 512;
  u64 xi = x % 64, yi = y % 8;
  u64 gob = (xi / 32) * 256 + (yi / 2) * 64 + ((xi % 32) / 16) * 32 + (yi % 2) * 16 + xi % 16;
  return ((z / bd) * ceil_div(by, 8 * bh) + (y / 8) / bh) * gx * bs + (x / 64) * bs +
         ((z % bd) * bh + (y / 8) % bh) * 512 + gob;
}

// Tiles a linear buffer laid out as deswizzle_texture writes it.
std::vector<u8> tile_texture(const std::vector<u8>& linear, const BlockLinearLayout& lay,
                             u32 bpb) {
  std::vector<u8> tiled(lay.tiled_size, 0xEE);
  for (const LinearLevel& lv : lay.levels) {
    u64 row = u64(lv.blocks_wide) * bpb;
    for (u32 l = 0; l < lay.layers; ++l)
      for (u64 y = 0; y < lv.blocks_high; ++y)
        for (u64 x = 0; x < row; ++x)
          tiled[l * lay.layer_stride + lv.tiled_offset +
                tiled_address(x, y, 0, row, lv.blocks_high, lv.block_height, 1)] =
              linear[lv.linear_offset + l * lv.linear_size + y * row + x];
  }
  return tiled;
}

TEST(Untile, Layout256x256NineLevels) {
  BlockLinearLayout lay = block_linear_layout(256, 256, 1, 9, 1, 1, 4, 0);
  ASSERT_EQ(lay.levels.size(), 9u);
  const u32 bh[] = {16, 16, 8, 4, 2, 1, 1, 1, 1};
  const u64 tiled[] = {0, 262144, 327680, 344064, 348160, 349184, 349696, 350208, 350720};
  const u64 lin[] = {0, 262144, 327680, 344064, 348160, 349184, 349440, 349504, 349520};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(lay.levels[i].block_height, bh[i]) << i;
    EXPECT_EQ(lay.levels[i].tiled_offset, tiled[i]) << i;
    EXPECT_EQ(lay.levels[i].linear_offset, lin[i]) << i;
  }
  EXPECT_EQ(lay.tiled_size, 351232u);
  EXPECT_EQ(lay.layer_stride, 352256u);
  EXPECT_EQ(lay.linear_size, 349524u);

  BlockLinearLayout six = block_linear_layout(256, 256, 6, 9, 1, 1, 4, 0);
  EXPECT_EQ(six.layers, 6u);
  EXPECT_EQ(six.tiled_size, 2112512u);
  EXPECT_EQ(six.linear_size, 2097144u);
}

TEST(Untile, BlockHeightRules) {
  EXPECT_EQ(default_block_height_gobs(0), 1u);
  EXPECT_EQ(default_block_height_gobs(8), 1u);
  EXPECT_EQ(default_block_height_gobs(9), 2u);
  EXPECT_EQ(default_block_height_gobs(40), 8u);
  EXPECT_EQ(default_block_height_gobs(4000), 16u);
  // Above 248 rows the level rule allows 32, but the base caps it.
  EXPECT_EQ(mip_block_height_gobs(300, 32), 32u);
  EXPECT_EQ(mip_block_height_gobs(300, 16), 16u);
  EXPECT_EQ(mip_block_height_gobs(300, 0), 1u);
  EXPECT_EQ(mip_block_height_gobs(300, 63), 32u);
  EXPECT_EQ(mip_block_height_gobs(20, 16), 4u);
  EXPECT_EQ(block_linear_size(16, 8, 1, 4, 1, 1), 512u);
  EXPECT_EQ(block_linear_size(17, 8, 1, 4, 3, 1), 1024u * 2);  // bh 3 reads as 2
  // 96-bit blocks: levels start on multiples of 48.
  BlockLinearLayout lay = block_linear_layout(37, 21, 2, 6, 1, 1, 12, 0);
  for (const LinearLevel& lv : lay.levels) EXPECT_EQ(lv.linear_offset % 48, 0u);
  EXPECT_TRUE(block_linear_layout(0, 4, 1, 1, 1, 1, 4, 0).levels.empty());
  EXPECT_EQ(block_linear_layout(4, 4, 1, 1, 1, 1, 0, 0).layers, 1u);
}

TEST(Untile, SixtyFourByteRowPieces) {
  // 16 x 8 RGBA8: one GOB; row y's bytes 16-31 come from (y%2)*16 + (y/2)*64 + 32.
  std::vector<u8> gob(512);
  for (int i = 0; i < 512; ++i) gob[i] = u8(i * 7 + 3);
  std::vector<u8> out(512, 0);
  deswizzle_block_linear(gob.data(), out.data(), 16, 8, 1, 4, 1, 1);
  for (int y = 0; y < 8; ++y)
    for (int b = 0; b < 16; ++b)
      EXPECT_EQ(out[y * 64 + 16 + b], gob[(y % 2) * 16 + (y / 2) * 64 + 32 + b]);
  // A 5-byte row takes bytes 0-4 of each row's first piece and writes nothing else.
  std::vector<u8> narrow(5 * 8, 0xAA);
  deswizzle_block_linear(gob.data(), narrow.data(), 5, 8, 1, 1, 1, 1);
  for (int y = 0; y < 8; ++y)
    for (int b = 0; b < 5; ++b) EXPECT_EQ(narrow[y * 5 + b], gob[(y % 2) * 16 + (y / 2) * 64 + b]);
}

TEST(Untile, PartialGobRowWritesOnlyExistingRows) {
  // 12 block rows with bh 2: rows 8-11 come from the second GOB, nothing past row 11.
  const u32 row = 64, rows = 12;
  std::vector<u8> tiled(1024);
  for (size_t i = 0; i < tiled.size(); ++i) tiled[i] = u8(i ^ (i >> 8));
  std::vector<u8> out(row * rows + 64, 0x5C);
  deswizzle_block_linear(tiled.data(), out.data(), 16, rows, 1, 4, 2, 1);
  for (u32 y = 0; y < rows; ++y)
    for (u32 x = 0; x < row; ++x)
      ASSERT_EQ(out[y * row + x], tiled[tiled_address(x, y, 0, row, rows, 2, 1)]) << y;
  for (u32 i = row * rows; i < out.size(); ++i) EXPECT_EQ(out[i], 0x5C);
}

TEST(Untile, ThreeDimensionalBlocks) {
  // Block depth 2 keeps two slices in one block; checked against the address rule.
  const u32 bx = 40, by = 20, depth = 3, bpb = 2, bh = 2, bd = 2;
  std::vector<u8> tiled(block_linear_size(bx, by, depth, bpb, bh, bd));
  std::mt19937 rng(7);
  for (u8& b : tiled) b = u8(rng());
  std::vector<u8> out(bx * bpb * by * depth);
  EXPECT_EQ(deswizzle_block_linear(tiled.data(), out.data(), bx, by, depth, bpb, bh, bd),
            u64(bx * bpb * by));
  const u32 row = bx * bpb;
  for (u32 z = 0; z < depth; ++z)
    for (u32 y = 0; y < by; ++y)
      for (u32 x = 0; x < row; ++x)
        ASSERT_EQ(out[(z * by + y) * row + x], tiled[tiled_address(x, y, z, row, by, bh, bd)]);
}

struct RoundTrip {
  u32 width, height, layers, levels, block_w, block_h, bpb, base_bh;
};

TEST(Untile, RoundTripIsIdentity) {
  const RoundTrip cases[] = {
      {256, 256, 1, 9, 1, 1, 4, 0},   // RGBA8 full chain
      {300, 170, 3, 5, 1, 1, 4, 4},   // odd sizes, array, small base
      {97, 61, 1, 7, 4, 4, 8, 0},     // BC1
      {130, 66, 2, 4, 4, 4, 16, 2},   // BC7 array
      {61, 45, 1, 3, 6, 6, 16, 0},    // ASTC 6x6
      {1000, 20, 1, 2, 12, 12, 16, 0},// ASTC 12x12 wide
      {33, 600, 1, 4, 1, 1, 12, 32},  // 96-bit texels, tall, bh 32
      {7, 5, 2, 3, 1, 1, 1, 16},      // R8, tiny
      {128, 520, 1, 2, 1, 1, 2, 16},  // R16, block heights capped by the base
      {4100, 2050, 1, 1, 1, 1, 4, 0}, // over 32 MiB: streamed, with a part GOB column and row
  };
  std::mt19937 rng(1234);
  for (const RoundTrip& c : cases) {
    BlockLinearLayout lay = block_linear_layout(c.width, c.height, c.layers, c.levels, c.block_w,
                                                c.block_h, c.bpb, c.base_bh);
    std::vector<u8> linear(lay.linear_size, 0);
    for (const LinearLevel& lv : lay.levels)
      for (u64 i = 0; i < lv.linear_size * lay.layers; ++i) linear[lv.linear_offset + i] = u8(rng());
    std::vector<u8> tiled = tile_texture(linear, lay, c.bpb);
    std::vector<u8> back;
    std::vector<LinearLevel> levels =
        deswizzle_texture(tiled.data(), tiled.size(), c.width, c.height, c.layers, c.levels,
                          c.block_w, c.block_h, c.bpb, back, c.base_bh);
    ASSERT_EQ(levels.size(), lay.levels.size()) << c.width << "x" << c.height;
    EXPECT_EQ(back, linear) << c.width << "x" << c.height << " bpb " << c.bpb;
  }
}

// Slices large enough to be streamed, into destinations at each 16-byte offset from a
// line: rows that start on a line and rows that do not (rows of 16 and 48 bytes past a
// multiple of 64, so each of a GOB row's eight rows starts at its own offset), blocks
// too short to prefetch, a part GOB row and column, and a second slice that starts at
// another offset. Every byte is checked against the address rule, and the bytes either
// side of the slices are left alone.
TEST(Untile, StreamedSlicesAtEveryAlignment) {
  struct Case {
    u32 width, depth, bh;
  };
  for (const Case& c : {Case{1024, 1, 16}, Case{1028, 1, 2}, Case{1036, 2, 16}}) {
    const u32 bpb = 4, row = c.width * bpb;
    const u32 by = u32(kUntileStreamBytes / row) + 5;
    SCOPED_TRACE(testing::Message() << c.width << "x" << by << "x" << c.depth << " bh " << c.bh);
    std::vector<u8> tiled(block_linear_size(c.width, by, c.depth, bpb, c.bh, 1));
    std::mt19937 rng(c.width);
    for (u8& b : tiled) b = u8(rng());
    const u64 slice = u64(row) * by;
    std::vector<u8> want(slice * c.depth);
    for (u32 z = 0; z < c.depth; ++z)
      for (u32 y = 0; y < by; ++y)
        for (u32 x = 0; x < row; ++x)
          want[z * slice + u64(y) * row + x] = tiled[tiled_address(x, y, z, row, by, c.bh, 1)];
    std::vector<u8> out(want.size() + 256);
    for (u32 offset : {0, 16, 32, 48}) {
      SCOPED_TRACE(offset);
      u8* base = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) + offset;
      std::fill(out.begin(), out.end(), 0x5C);
      ASSERT_EQ(deswizzle_block_linear(tiled.data(), base, c.width, by, c.depth, bpb, c.bh, 1), slice);
      EXPECT_EQ(std::mismatch(want.begin(), want.end(), base).first - want.begin(), s64(want.size()))
          << "first byte that differs";
      EXPECT_TRUE(std::all_of(out.data(), base, [](u8 b) { return b == 0x5C; }));
      EXPECT_TRUE(std::all_of(base + want.size(), out.data() + out.size(), [](u8 b) { return b == 0x5C; }));
    }
  }
}

TEST(Untile, AbsurdDescriptorsGiveNoLayout) {
  // Sizes past what memory can hold (they would wrap 64 bits) and level counts no 32-bit
  // size has are refused instead of sizing buffers from them.
  EXPECT_TRUE(block_linear_layout(0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 1, 1, 16, 0).levels.empty());
  EXPECT_TRUE(block_linear_layout(65536, 65536, 0xFFFFFFFF, 1, 1, 1, 16, 0).levels.empty());
  EXPECT_TRUE(block_linear_layout(16, 16, 1, 33, 1, 1, 4, 0).levels.empty());
  EXPECT_TRUE(block_linear_layout(16, 16, 1, 0xFFFFFFFF, 1, 1, 4, 0).levels.empty());
  EXPECT_EQ(block_linear_layout(16, 16, 1, 32, 1, 1, 4, 0).levels.size(), 32u);
  std::vector<u8> small(1024), linear;
  EXPECT_TRUE(deswizzle_texture(small.data(), ~u64(0), 0xFFFFFFFF, 0xFFFFFFFF, 2, 1, 1, 1, 16,
                                linear, 0)
                  .empty());
  EXPECT_TRUE(linear.empty());
}

TEST(Untile, ShortStorageUntilesNothing) {
  BlockLinearLayout lay = block_linear_layout(64, 64, 2, 3, 1, 1, 4, 0);
  std::vector<u8> tiled(lay.tiled_size, 1);
  std::vector<u8> linear = {9, 9};
  EXPECT_TRUE(deswizzle_texture(tiled.data(), lay.tiled_size - 1, 64, 64, 2, 3, 1, 1, 4, linear, 0)
                  .empty());
  EXPECT_EQ(linear, (std::vector<u8>{9, 9}));
  EXPECT_TRUE(deswizzle_texture(nullptr, 1 << 20, 64, 64, 2, 3, 1, 1, 4, linear, 0).empty());
  EXPECT_TRUE(deswizzle_texture(tiled.data(), tiled.size(), 64, 0, 2, 3, 1, 1, 4, linear, 0).empty());
  EXPECT_EQ(deswizzle_texture(tiled.data(), lay.tiled_size, 64, 64, 2, 3, 1, 1, 4, linear, 0).size(),
            3u);
}

// Storage that ends before the layout does (a texture past the end of its pool): only the
// bytes held are read, each from a buffer of exactly that size, and every texel whose
// bytes lie past them untiles as zero, as if the storage went on in zeros.
TEST(Untile, OnlyTheBytesHeldAreRead) {
  const BlockLinearLayout lay = block_linear_layout(64, 64, 2, 3, 1, 1, 4, 0);
  ASSERT_EQ(lay.levels.size(), 3u);
  const u64 level1 = lay.levels[1].tiled_offset, layer1 = lay.layer_stride;
  std::mt19937 rng(77);
  std::vector<u8> bytes(lay.tiled_size);
  for (u8& b : bytes) b = u8(rng() | 1);
  for (u64 held : {u64(1), u64(100), level1, level1 + 700, layer1 + level1 + 3, lay.tiled_size - 1}) {
    SCOPED_TRACE(held);
    const std::vector<u8> storage(bytes.begin(), bytes.begin() + held);
    std::vector<u8> padded(lay.tiled_size, 0);
    std::copy(storage.begin(), storage.end(), padded.begin());
    std::vector<u8> want, got;
    deswizzle_texture(padded.data(), padded.size(), 64, 64, 2, 3, 1, 1, 4, want, 0);
    ASSERT_EQ(deswizzle_texture(storage.data(), lay.tiled_size, 64, 64, 2, 3, 1, 1, 4, got, 0, held).size(), 3u);
    EXPECT_EQ(got, want);
    u64 nonzero = 0;
    for (u8 b : got) nonzero += b != 0;
    EXPECT_LE(nonzero, held) << "texels past the storage held";
  }
}

}  // namespace
}  // namespace nx::nvn
