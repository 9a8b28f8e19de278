// ASTC decoding against astcenc: blocks astcenc encodes from the test images, random
// blocks (every block mode, partition count and endpoint mode, valid or not), void-extent
// and error blocks, for every 2D footprint from 4x4 to 12x12.
//
// Rounding: we output the top 8 bits of the 16-bit interpolation result, the ASTC
// format's 8-bit decode; astcenc (4.2) rounds the same 16-bit value to the
// nearest 8-bit one (v * 255 / 65535). The two may differ by 1 in any channel, never more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "nvn/resources/nvn_pipeline_stats.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_astc.h"
#include "tests/support/child.h"
#include "tests/texture/texture_fixtures.h"

namespace nx::nvn {
namespace {

struct Footprint {
  u32 w, h;
};
constexpr Footprint kFootprints[] = {{4, 4},  {5, 4},  {5, 5},   {6, 5},   {6, 6},
                                     {8, 5},  {8, 6},  {8, 8},   {10, 5},  {10, 6},
                                     {10, 8}, {10, 10}, {12, 10}, {12, 12}};

std::string astc_file(u32 bw, u32 bh, u32 w, u32 h, const std::vector<u8>& blocks) {
  std::string s = {char(0x13), char(0xAB), char(0xA1), char(0x5C), char(bw), char(bh), 1};
  for (u32 v : {w, h, 1u}) {
    s += char(v & 255);
    s += char(v >> 8 & 255);
    s += char(v >> 16 & 255);
  }
  s.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
  return s;
}

// Decodes .astc files with astcenc (-ds for the sRGB ones, else -dl) to PNG, read back
// through Pillow.
std::vector<std::vector<u8>> astcenc_decode(const std::vector<std::string>& files,
                                            const std::vector<bool>& srgb) {
  std::vector<std::string> pngs;
  std::vector<std::vector<std::string>> commands;
  for (size_t i = 0; i < files.size(); ++i) {
    pngs.push_back(files[i] + (srgb[i] ? ".s.png" : ".l.png"));
    commands.push_back({"/usr/bin/astcenc", srgb[i] ? "-ds" : "-dl", files[i], pngs.back(),
                        "-silent", "-j", "1"});
  }
  EXPECT_TRUE(test::run_parallel(commands));
  std::vector<std::vector<u8>> out;
  for (test::PilImage& im : test::pillow_decode(pngs)) {
    EXPECT_EQ(im.mode, "RGBA");
    out.push_back(std::move(im.bytes));
  }
  return out;
}

std::vector<u8> decode(const std::vector<u8>& blocks, Footprint fp, u32 w, u32 h, bool srgb,
                       u64* invalid = nullptr) {
  std::vector<u8> out(u64(w) * h * 4, 0xCD);
  u64 bad = astc_decode_image(blocks.data(), w, h, 1, fp.w, fp.h, srgb, out.data());
  if (invalid) *invalid = bad;
  return out;
}

// Within the stated rounding (1). Blocks we find invalid must be magenta where astcenc
// has them: astcenc makes only the partitions whose endpoint mode is HDR the error
// colour, while we make the whole block so; where astcenc decodes a partition, we are
// still magenta there.
// `ours` went through the image decoder this machine's CPU picks (the AVX2 one where it
// has AVX2); each block is also decoded alone, through the plain decoder that a CPU
// without AVX2 uses for whole images, and held to astcenc the same way, so a fault in
// either shows on any CPU.
void expect_close(const std::vector<u8>& blocks, Footprint fp, u32 w, u32 h, bool srgb,
                  const std::vector<u8>& ours, const std::vector<u8>& ref, const std::string& what) {
  ASSERT_EQ(ours.size(), ref.size()) << what;
  const u32 bx = (w + fp.w - 1) / fp.w, by = (h + fp.h - 1) / fp.h;
  u64 bad = 0, partial = 0;
  u8 scratch[12 * 12 * 4];
  for (u32 b = 0; b < bx * by; ++b) {
    const bool valid = astc_decode_block(&blocks[b * 16], fp.w, fp.h, srgb, scratch);
    bool any_magenta = false, all_magenta = true;
    for (u32 y = 0; y < fp.h && (b / bx) * fp.h + y < h; ++y) {
      for (u32 x = 0; x < fp.w && (b % bx) * fp.w + x < w; ++x) {
        const u64 i = (u64((b / bx) * fp.h + y) * w + (b % bx) * fp.w + x) * 4;
        // astcenc's colour for HDR endpoints is 0xFF00 per channel, 254 in 8 bits.
        const bool magenta = ref[i] >= 254 && ref[i + 1] == 0 && ref[i + 2] >= 254 && ref[i + 3] >= 254;
        any_magenta |= magenta;
        all_magenta &= magenta;
        for (u32 c = 0; c < 4; ++c) {
          const int alone = scratch[(y * fp.w + x) * 4 + c];
          const int d = std::max(std::abs(int(ours[i + c]) - int(ref[i + c])),
                                 std::abs(alone - int(ref[i + c])));
          if (d > 1 && valid && bad++ < 5)
            ADD_FAILURE() << what << ": block " << b << " texel " << x << "," << y << " channel "
                          << c << " ours " << int(ours[i + c]) << " (block alone " << alone
                          << ") astcenc " << int(ref[i + c]);
        }
      }
    }
    // A multi-partition block whose HDR partition covers no texel shows no magenta there.
    const bool one_partition = (blocks[b * 16 + 1] & 0x18) == 0 || (blocks[b * 16] & 0xFF) == 0xFC;
    if (!valid && one_partition && !all_magenta && bad++ < 5)
      ADD_FAILURE() << what << ": block " << b << " invalid, astcenc decodes it";
    if (!valid && !any_magenta) ++partial;
  }
  EXPECT_EQ(bad, 0u) << what;
  EXPECT_LT(partial, u64(bx * by) / 8) << what;
}

std::string name(Footprint fp) { return std::to_string(fp.w) + "x" + std::to_string(fp.h); }

TEST(AstcDecode, EncodedImagesMatchAstcenc) {
  test::TempDir dir;
  const u32 w = 61, h = 43;  // partial blocks at the right and bottom for most footprints
  test::write_tga(dir / "in.tga", test::make_test_image(w, h, 3), w, h);
  // Encoded once (linear); decoded both ways: sRGB only changes the decoding.
  std::vector<std::string> files;
  std::vector<bool> srgb;
  std::vector<Footprint> fps;
  std::vector<std::vector<std::string>> commands;
  for (Footprint fp : kFootprints) {
    files.push_back(dir / (name(fp) + ".astc"));
    commands.push_back({"/usr/bin/astcenc", "-cl", dir / "in.tga", files.back(), name(fp),
                        "-fast", "-silent", "-j", "1"});
  }
  const size_t n = files.size();
  for (size_t i = 0; i < 2 * n; ++i) {
    if (i >= n) files.push_back(files[i - n]);
    srgb.push_back(i >= n);
    fps.push_back(kFootprints[i % n]);
  }
  ASSERT_TRUE(test::run_parallel(commands));
  std::vector<std::vector<u8>> refs = astcenc_decode(files, srgb);
  ASSERT_EQ(refs.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    std::string data = test::read_file(files[i]);
    std::vector<u8> blocks(data.begin() + 16, data.end());
    u64 invalid = 99;
    std::vector<u8> ours = decode(blocks, fps[i], w, h, srgb[i], &invalid);
    EXPECT_EQ(invalid, 0u);
    expect_close(blocks, fps[i], w, h, srgb[i], ours, refs[i], name(fps[i]) + (srgb[i] ? " sRGB" : ""));
  }
}

// Random blocks, about half of them with the void-extent or a multi-partition header, and
// a row of handmade void-extent blocks (LDR and HDR).
std::vector<u8> random_blocks(std::mt19937_64& rng, u32 count) {
  std::vector<u8> out;
  for (u32 n = 0; n < count; ++n) {
    u64 lo = rng(), hi = rng();
    switch (n % 8) {
      case 0:  // void extent, LDR or HDR, with the all-ones extent encoders write (astcenc
               // rejects other extents; we ignore them, see VoidExtentAndErrorBlocks)
        lo = (lo & u64(0x200)) | ~u64(0x3FF) | 0x1FC;
        break;
      case 1:  // one partition, direct LDR endpoint modes
        lo &= ~(u64(3) << 11);
        break;
      default:
        break;
    }
    if ((lo & 0x1FF) == 0x1FC) lo |= ~u64(0x3FF);  // void extent by chance: same form
    u8 b[16];
    std::memcpy(b, &lo, 8);
    std::memcpy(b + 8, &hi, 8);
    out.insert(out.end(), b, b + 16);
  }
  return out;
}

TEST(AstcDecode, RandomBlocksMatchAstcenc) {
  test::TempDir dir;
  std::mt19937_64 rng(0xA57C);
  std::vector<std::string> files;
  std::vector<std::vector<u8>> blocks;
  const u32 bx = 32, by = 24;
  for (Footprint fp : kFootprints) {
    blocks.push_back(random_blocks(rng, bx * by));
    files.push_back(dir / (name(fp) + ".astc"));
    test::write_file(files.back(), astc_file(fp.w, fp.h, bx * fp.w, by * fp.h, blocks.back()));
  }
  const size_t n = files.size();
  for (size_t i = 0; i < n; ++i) files.push_back(files[i]);
  std::vector<bool> srgb(n, false);
  srgb.resize(2 * n, true);
  std::vector<std::vector<u8>> refs = astcenc_decode(files, srgb);
  ASSERT_EQ(refs.size(), 2 * n);
  for (size_t i = 0; i < 2 * n; ++i) {
    Footprint fp = kFootprints[i % n];
    u64 invalid = 0;
    std::vector<u8> ours = decode(blocks[i % n], fp, bx * fp.w, by * fp.h, srgb[i], &invalid);
    EXPECT_GT(invalid, 0u);
    EXPECT_LT(invalid, u64(bx * by));
    expect_close(blocks[i % n], fp, bx * fp.w, by * fp.h, srgb[i], ours, refs[i],
                 name(fp) + (srgb[i] ? " sRGB random" : " random"));
  }
}

TEST(AstcDecode, VoidExtentAndErrorBlocks) {
  u8 texels[12 * 12 * 4];
  // LDR void extent: the high bytes of the four 16-bit components, extents ignored.
  u8 ve[16] = {0xFC, 0xFD, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xAB, 0x12, 0x00, 0x34,
               0xFF, 0x56, 0xFF, 0xFF};
  EXPECT_TRUE(astc_decode_block(ve, 6, 6, false, texels));
  for (int t = 0; t < 36; ++t) {
    EXPECT_EQ(texels[t * 4 + 0], 0x12);
    EXPECT_EQ(texels[t * 4 + 1], 0x34);
    EXPECT_EQ(texels[t * 4 + 2], 0x56);
    EXPECT_EQ(texels[t * 4 + 3], 0xFF);
  }
  // HDR void extent and an HDR endpoint mode: error colour, invalid.
  const u8 magenta[4] = {255, 0, 255, 255};
  u8 hdr[16];
  std::memcpy(hdr, ve, 16);
  hdr[1] |= 0x02;  // dynamic-range bit
  EXPECT_FALSE(astc_decode_block(hdr, 8, 8, false, texels));
  for (int t = 0; t < 64; ++t) EXPECT_EQ(std::memcmp(texels + t * 4, magenta, 4), 0);
  // Mode 0x042: 4x2 grid of 1-bit weights... one partition, endpoint mode 3 (HDR).
  u8 hdr_cem[16] = {};
  hdr_cem[0] = 0x42;
  hdr_cem[1] = u8(3 << 5);  // CEM bits 13-16 = 3
  EXPECT_FALSE(astc_decode_block(hdr_cem, 8, 8, false, texels));
  EXPECT_EQ(std::memcmp(texels, magenta, 4), 0);
  hdr_cem[1] = u8(8 << 5);  // the same block with CEM 8 (LDR RGB direct) decodes
  EXPECT_TRUE(astc_decode_block(hdr_cem, 8, 8, false, texels));
  // Reserved block mode (low four bits 0) and a grid wider than the block.
  u8 reserved[16] = {0x00, 0x02};
  EXPECT_FALSE(astc_decode_block(reserved, 4, 4, false, texels));
  EXPECT_EQ(std::memcmp(texels + 60, magenta, 4), 0);
  // Mode 0x100 | 3 << 2 ...: W = 12 x H (bits 8:7 = 00, low bits 00, R from bits 4:2).
  u8 wide[16] = {u8(0x08 | 0x04), 0x00};  // 12 x 2 grid
  EXPECT_FALSE(astc_decode_block(wide, 8, 8, false, texels));
  EXPECT_FALSE(astc_decode_block(ve, 3, 4, false, texels));  // not a 2D footprint
}

TEST(AstcDecode, SrgbWideningOfEndpoints) {
  // Endpoints 0 and 17 (luminance and alpha, 8-bit values) and weight 32 everywhere: 9
  // with sRGB widening, 8 without, alpha included. Block mode 0x51: 4x4 grid of trits
  // (weight digit 1 unquantises to 32); one partition, endpoint mode 4, values at 8 bits.
  u64 lo = 0x51 | u64(4) << 13 | u64(0) << 17 | u64(17) << 25 | u64(0) << 33 | u64(17) << 41;
  // Weights: three full trit groups of 8 bits (no plain bits) and one value of 2 bits,
  // written from bit 127 downwards; the group code T for five 1 digits is searched.
  int matches = 0;
  for (u32 T = 0; T < 256; ++T) {
    u32 stream = T | T << 8 | T << 16 | 1u << 24;  // last value: digit 1 is code 01
    u64 hi = 0;
    for (u32 i = 0; i < 26; ++i)
      if (stream >> i & 1) hi |= u64(1) << (63 - i);
    u8 block[16];
    std::memcpy(block, &lo, 8);
    std::memcpy(block + 8, &hi, 8);
    u8 lin[64], srgb[64];
    if (!astc_decode_block(block, 4, 4, false, lin) || !astc_decode_block(block, 4, 4, true, srgb))
      continue;
    if (std::all_of(lin, lin + 64, [](u8 v) { return v == 8; }) &&
        std::all_of(srgb, srgb + 64, [](u8 v) { return v == 9; }))
      ++matches;
  }
  EXPECT_EQ(matches, 1);  // exactly one code means (1, 1, 1, 1, 1)
}

TEST(AstcDecode, ClippingLayersAndBands) {
  // 13 x 7 with 6 x 6 blocks: 3 x 2 blocks; nothing outside 13 x 7 is written.
  std::mt19937_64 rng(1);
  std::vector<u8> blocks = random_blocks(rng, 3 * 2 * 2);
  std::vector<u8> out(13 * 7 * 2 * 4 + 64, 0xEE);
  astc_decode_image(blocks.data(), 13, 7, 2, 6, 6, false, out.data());
  for (size_t i = 13 * 7 * 2 * 4; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  u8 block[36 * 4];
  for (u32 l = 0; l < 2; ++l)
    for (u32 by = 0; by < 2; ++by)
      for (u32 bx = 0; bx < 3; ++bx) {
        astc_decode_block(&blocks[((l * 2 + by) * 3 + bx) * 16], 6, 6, false, block);
        for (u32 y = 0; y < 6 && by * 6 + y < 7; ++y)
          for (u32 x = 0; x < 6 && bx * 6 + x < 13; ++x)
            ASSERT_EQ(std::memcmp(&out[((l * 7 + by * 6 + y) * 13 + bx * 6 + x) * 4],
                                  &block[(y * 6 + x) * 4], 4),
                      0);
      }

  EXPECT_EQ(astc_band_count(8191, 16), 1u);
  EXPECT_EQ(astc_band_count(8192, 16), 6u);
  EXPECT_EQ(astc_band_count(8192, 12), 6u);
  EXPECT_EQ(astc_band_count(8192, 4), 2u);
  EXPECT_EQ(astc_band_count(8192, 3), 1u);
  EXPECT_EQ(astc_band_count(8192, 2), 1u);
  EXPECT_EQ(astc_band_count(8192, 0), 1u);
  const u64 starts[] = {0, 16, 33, 50, 66, 83, 100};
  for (u32 i = 0; i <= 6; ++i) EXPECT_EQ(astc_band_start(100, 6, i), starts[i]);

  // A banded decode (8192+ blocks) equals block-by-block decoding, invalid count included.
  const u32 bx = 130, by = 70;  // 9100 blocks of 4x4, 2 layers
  std::vector<u8> big = random_blocks(rng, bx * by);
  std::vector<u8> banded(u64(bx * 4 - 3) * (by * 4 - 1) * 4);
  u64 invalid = astc_decode_image(big.data(), bx * 4 - 3, by * 4 - 1, 1, 4, 4, true, banded.data());
  u64 expect_invalid = 0;
  std::vector<u8> single(banded.size());
  for (u32 r = 0; r < by; ++r) {
    expect_invalid += astc_decode_image(&big[u64(r) * bx * 16], bx * 4 - 3,
                                        std::min<u32>(4, by * 4 - 1 - r * 4), 1, 4, 4, true,
                                        &single[u64(r) * 4 * (bx * 4 - 3) * 4]);
  }
  EXPECT_EQ(invalid, expect_invalid);
  EXPECT_EQ(banded, single);
}

TEST(AstcDecode, TextureLevelsAndShortData) {
  // Two levels of 8x8-block ASTC, 2 layers, as the untiler lays them out.
  BlockLinearLayout lay = block_linear_layout(20, 9, 2, 2, 8, 8, 16, 0);
  ASSERT_EQ(lay.levels.size(), 2u);
  std::mt19937_64 rng(77);
  std::vector<u8> linear(lay.linear_size);
  for (u8& v : linear) v = u8(rng());
  std::vector<u8> expected0(20 * 9 * 2 * 4);
  astc_decode_image(linear.data(), 20, 9, 2, 8, 8, true, expected0.data());
  std::vector<LinearLevel> levels = lay.levels;
  std::vector<u8> data = linear;
  decode_astc(140, data, levels, 2, 8, 8);  // 140: sRGB
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].linear_offset, 0u);
  EXPECT_EQ(levels[0].linear_size, 20u * 9 * 4);
  EXPECT_EQ(levels[0].blocks_wide, 20u);
  EXPECT_EQ(levels[0].blocks_high, 9u);
  EXPECT_EQ(levels[1].linear_offset, 20u * 9 * 4 * 2);  // 1440, a multiple of 16
  EXPECT_EQ(levels[1].linear_size, 10u * 4 * 4);
  EXPECT_EQ(data.size(), 1440u + 320);
  EXPECT_TRUE(std::equal(expected0.begin(), expected0.end(), data.begin()));

  // The last level's bytes cut short: that level stays black, the first decodes.
  levels = lay.levels;
  data = linear;
  data.resize(lay.levels[1].linear_offset + 16);
  decode_astc(126, data, levels, 2, 8, 8);
  EXPECT_TRUE(std::all_of(data.begin() + 1440, data.end(), [](u8 v) { return v == 0; }));
  EXPECT_FALSE(std::all_of(data.begin(), data.begin() + 1440, [](u8 v) { return v == 0; }));
}

TEST(AstcDecode, CpuDecodesLogTheFirstAndEvery200th) {
  // The texture count before a decode is the noted count (only the CPU path notes here):
  // the decode logs when it is a multiple of 200.
  const std::vector<u8> block(16, 0);
  bool saw_log = false, saw_quiet = false;
  for (int i = 0; i < 201; ++i) {
    const u64 before = astc_decoded_count();
    std::vector<u8> data = block;
    std::vector<LinearLevel> levels = {LinearLevel{0, 16, 0, 4, 4, 1, 1, 1}};
    testing::internal::CaptureStderr();
    decode_astc(121, data, levels, 1, 4, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(astc_decoded_count(), before + 1);
    const bool logged = err.find("nvn/vk: ASTC decoded on the CPU: ") != std::string::npos;
    EXPECT_EQ(logged, before % 200 == 0) << before << ": " << err;
    (logged ? saw_log : saw_quiet) = true;
  }
  EXPECT_TRUE(saw_log && saw_quiet);
}

}  // namespace
}  // namespace nx::nvn
