// BC decoding against Pillow's decoder: BC1-BC5 blocks from nvcompress, BC7 blocks built
// here (every mode and partition, random bits with a fixed seed, the reserved mode).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "nvn/device/nvn_vk_features.h"
#include "nvn/resources/texture_bc.h"
#include "tests/support/child.h"
#include "tests/texture/texture_fixtures.h"

namespace nx::nvn {
namespace {

using test::to_bytes;

std::vector<u8> decode(u32 format, const std::vector<u8>& blocks, u32 w, u32 h, u32 layers = 1) {
  std::vector<u8> out(u64(w) * h * layers * bc_decoded_bytes(format), 0xCD);
  bc_decode(format, blocks.data(), w, h, layers, out.data());
  return out;
}

// Compares our texels (bpt bytes each) with Pillow's (its own channel count).
void expect_same(const std::vector<u8>& ours, u32 bpt, const test::PilImage& ref, u32 channels,
                 const char* what, const u8* remap = nullptr, int tolerance = 0) {
  u64 n = ours.size() / bpt;
  const u32 ref_ch = ref.mode == "RGBA" ? 4 : ref.mode == "RGB" ? 3 : 1;
  ASSERT_EQ(ref.bytes.size(), n * ref_ch) << what;
  int worst = 0;
  u64 bad = 0;
  for (u64 i = 0; i < n; ++i) {
    for (u32 c = 0; c < channels; ++c) {
      int a = ours[i * bpt + c];
      if (remap) a = remap[a];
      int d = std::abs(a - int(ref.bytes[i * ref_ch + c]));
      worst = std::max(worst, d);
      if (d > tolerance && bad++ < 5)
        ADD_FAILURE() << what << ": texel " << i << " channel " << c << " ours " << a
                      << " Pillow " << int(ref.bytes[i * ref_ch + c]);
    }
  }
  EXPECT_EQ(bad, 0u) << what << " worst difference " << worst;
}

TEST(BcDecode, Bc1ToBc5MatchPillow) {
  test::TempDir dir;
  const u32 w = 128, h = 64;
  test::write_tga(dir / "in.tga", test::make_test_image(w, h, 11), w, h);
  struct Case {
    const char* flag;
    u32 format;
    u32 channels;  // compared channels
  };
  // 65 (BC1 RGB) keeps opaque black where Pillow's DXT1 reader makes it transparent:
  // colour only here, the alpha rule has its own test below.
  const Case cases[] = {{"-bc1", 65, 3}, {"-bc1a", 66, 4}, {"-bc2", 67, 4},
                        {"-bc3", 68, 4}, {"-bc4", 73, 1}, {"-bc5", 75, 2}};
  std::vector<std::string> files;
  for (const Case& c : cases) {
    std::string out = dir / (std::string(c.flag + 1) + ".dds");
    test::ChildResult r = test::run_child("/usr/bin/nvcompress", {"-nomips", c.flag, dir / "in.tga", out});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    files.push_back(out);
  }
  std::vector<test::PilImage> refs = test::pillow_decode(files);
  for (size_t i = 0; i < files.size(); ++i) {
    u32 fw, fh;
    std::vector<u8> blocks = test::dds_blocks(test::read_file(files[i]), fw, fh);
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    // The sRGB twins decode the same bytes.
    std::vector<u8> ours = decode(cases[i].format, blocks, w, h);
    expect_same(ours, bc_decoded_bytes(cases[i].format), refs[i], cases[i].channels, cases[i].flag);
    if (cases[i].format <= 68) {
      EXPECT_EQ(decode(cases[i].format + 4, blocks, w, h), ours);
    }
  }
}

// Random blocks of one BC7 mode, partition field set to `partition`.
std::vector<u8> bc7_blocks(std::mt19937& rng, u32 mode, int partition, int count) {
  static const u32 kPartitionBits[8] = {4, 6, 6, 6, 0, 0, 0, 6};
  std::vector<u8> out;
  for (int n = 0; n < count; ++n) {
    u8 b[16];
    for (u8& x : b) x = u8(rng());
    u32 bits = b[0] | u32(b[1]) << 8;
    bits &= ~((1u << (mode + 1)) - 1);
    bits |= 1u << mode;
    if (partition >= 0) {
      u32 pb = kPartitionBits[mode];
      bits &= ~(((1u << pb) - 1) << (mode + 1));
      bits |= u32(partition) << (mode + 1);
    }
    b[0] = u8(bits);
    b[1] = u8(bits >> 8);
    out.insert(out.end(), b, b + 16);
  }
  return out;
}

TEST(BcDecode, Bc7EveryModeAndPartitionMatchesPillow) {
  std::mt19937 rng(0xB7);
  std::vector<u8> blocks;
  for (u32 mode = 0; mode < 8; ++mode) {
    u32 partitions = mode == 0 ? 16 : (mode >= 4 && mode <= 6) ? 0 : 64;
    if (partitions == 0) {
      auto b = bc7_blocks(rng, mode, -1, 256);
      blocks.insert(blocks.end(), b.begin(), b.end());
    }
    for (u32 p = 0; p < partitions; ++p) {
      auto b = bc7_blocks(rng, mode, int(p), 6);
      blocks.insert(blocks.end(), b.begin(), b.end());
    }
  }
  const u32 bw = 64;
  while (blocks.size() % (bw * 16)) blocks.insert(blocks.end(), blocks.begin(), blocks.begin() + 16);
  const u64 coded = blocks.size() / 16;
  for (u32 i = 0; i < bw; ++i) {  // a last block row of the reserved mode
    std::vector<u8> b(16);
    for (size_t k = 1; k < 16; ++k) b[k] = u8(rng());
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  const u32 w = bw * 4, h = u32(blocks.size() / (bw * 16)) * 4;
  test::TempDir dir;
  test::write_file(dir / "bc7.dds", test::dds_file("DX10", 98, w, h, blocks));
  std::vector<test::PilImage> ref = test::pillow_decode({dir / "bc7.dds"});
  std::vector<u8> ours = decode(77, blocks, w, h);
  ASSERT_EQ(ref[0].bytes.size(), ours.size());
  const u64 split = coded * 16 * 4;  // texels of the coded rows, 4 bytes each
  test::PilImage coded_ref{ref[0].mode, {ref[0].bytes.begin(), ref[0].bytes.begin() + split}};
  expect_same({ours.begin(), ours.begin() + split}, 4, coded_ref, 4, "BC7");
  // Reserved mode: Pillow makes it opaque black; the format (and we) transparent black.
  test::PilImage reserved_ref{ref[0].mode, {ref[0].bytes.begin() + split, ref[0].bytes.end()}};
  std::vector<u8> reserved(ours.begin() + split, ours.end());
  expect_same(reserved, 4, reserved_ref, 3, "BC7 reserved");
  EXPECT_EQ(reserved, std::vector<u8>(reserved.size(), 0));
  EXPECT_EQ(decode(78, blocks, w, h), ours);
}

TEST(BcDecode, SignedBc5AgainstPillow) {
  // Pillow shows a signed value v as an unsigned byte near 128 + v / 2 (its own rounding),
  // so its mapping is read from four rows of constant blocks first (every endpoint byte),
  // then random blocks are compared through it. Pillow interpolates after that mapping,
  // so interpolated codes may differ by 1; in its six-value mode it writes 0 and 255 for
  // codes 6 and 7, so only eight-value blocks are compared here (the six-value rule and
  // -128 read as -127 are checked in BlockRules).
  std::mt19937 rng(5);
  std::vector<u8> blocks;
  for (u32 v = 0; v < 256; ++v) {
    u8 b[16] = {u8(v), u8(v), 0, 0, 0, 0, 0, 0, u8(v), u8(v), 0, 0, 0, 0, 0, 0};
    blocks.insert(blocks.end(), b, b + 16);
  }
  for (int n = 0; n < 64 * 8; ++n) {
    u8 b[16];
    for (u8& x : b) x = u8(rng());
    // Endpoints of one sign at least 4 apart: Pillow picks the mode from its mapped
    // values, which merge neighbours.
    for (int k : {0, 8}) {
      while (!((b[k] ^ b[k + 1]) < 0x80 && s8(b[k]) >= s8(b[k + 1]) + 4 && b[k + 1] != 0x80)) {
        b[k] = u8(rng());
        b[k + 1] = u8(rng());
      }
    }
    blocks.insert(blocks.end(), b, b + 16);
  }
  const u32 w = 64 * 4, h = u32(blocks.size() / 16 / 64) * 4;
  test::TempDir dir;
  test::write_file(dir / "s.dds", test::dds_file("BC5S", 0, w, h, blocks));
  std::vector<test::PilImage> ref = test::pillow_decode({dir / "s.dds"});
  ASSERT_EQ(ref[0].bytes.size(), u64(w) * h * 3);
  u8 remap[256];
  for (u32 v = 0; v < 256; ++v) remap[v] = ref[0].bytes[((v / 64) * 4 * w + (v % 64) * 4) * 3];
  std::vector<u8> ours = decode(76, blocks, w, h);
  const u64 split = 256 * 16;  // calibration texels
  test::PilImage rest{ref[0].mode, {ref[0].bytes.begin() + split * 3, ref[0].bytes.end()}};
  expect_same({ours.begin() + split * 2, ours.end()}, 2, rest, 2, "BC5 signed", remap, 1);
}

TEST(BcDecode, BlockRules) {
  // BC1 with color0 = color1: three colours; index 3 is black, transparent only for 66.
  std::vector<u8> bc1 = {0x00, 0xF8, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(decode(66, bc1, 4, 4)[3], 0);
  EXPECT_EQ(decode(65, bc1, 4, 4)[3], 255);
  EXPECT_EQ(decode(65, bc1, 4, 4)[0], 0);
  // BC2/BC3 with color0 < color1 still give four opaque colours: index 3 = (c0 + 2 c1) / 3.
  std::vector<u8> bc3 = {255, 255, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<u8> t = decode(68, bc3, 4, 4);
  EXPECT_EQ(t[0], 170);
  EXPECT_EQ(t[3], 255);
  std::vector<u8> bc2 = bc3;
  for (int i = 0; i < 8; ++i) bc2[i] = 0x5A;
  t = decode(67, bc2, 4, 4);
  EXPECT_EQ(t[0], 170);
  EXPECT_EQ(t[3], 0xA * 17);
  EXPECT_EQ(t[7], 0x5 * 17);
  // BC4 signed 0x80 / 0x7F read as -127 / 127; unsigned 255, 0 code 2 is 218.
  std::vector<u8> bc4s = {0x80, 0x7F, 0x08, 0, 0, 0, 0, 0};  // texel 0 code 0, texel 1 code 1
  t = decode(74, bc4s, 4, 4);
  EXPECT_EQ(s8(t[0]), -127);
  EXPECT_EQ(s8(t[1]), 127);
  std::vector<u8> bc4u = {255, 0, 0x02, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode(73, bc4u, 4, 4)[0], 218);
  // Six-value mode: codes 6 and 7 are the extremes.
  std::vector<u8> six = {10, 20, 0xFE, 0, 0, 0, 0, 0};  // texel 0 code 6, texel 1 code 7
  EXPECT_EQ(decode(73, six, 4, 4)[0], 0);
  EXPECT_EQ(decode(73, six, 4, 4)[1], 255);
  std::vector<u8> six_s = {10, 20, 0xFE, 0, 0, 0, 0, 0};
  EXPECT_EQ(s8(decode(74, six_s, 4, 4)[0]), -127);
  EXPECT_EQ(s8(decode(74, six_s, 4, 4)[1]), 127);
  // BC5 signed: two signed bytes per texel.
  std::vector<u8> bc5s = {0x80, 0x7F, 0x08, 0, 0, 0, 0, 0, 0x7F, 0x80, 0x08, 0, 0, 0, 0, 0};
  t = decode(76, bc5s, 4, 4);
  ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(s8(t[0]), -127);
  EXPECT_EQ(s8(t[1]), 127);
  EXPECT_EQ(s8(t[2]), 127);
  EXPECT_EQ(s8(t[3]), -127);
  // BC7 reserved mode is transparent black.
  std::vector<u8> bc7(16, 0xFF);
  bc7[0] = 0;
  EXPECT_EQ(decode(77, bc7, 4, 4), std::vector<u8>(64, 0));
  // BC6H and unknown formats write zeros.
  EXPECT_EQ(decode(79, std::vector<u8>(16, 0x77), 4, 4), std::vector<u8>(64, 0));
  EXPECT_EQ(decode(12, std::vector<u8>(16, 0x77), 2, 2), std::vector<u8>(16, 0));
}

TEST(BcDecode, EdgeBlocksAndLayersAreClipped) {
  // 6 x 6 BC1, two layers: block columns 1 write only x = 4 and 5.
  std::mt19937 rng(9);
  std::vector<u8> blocks(2 * 4 * 8);
  for (u8& b : blocks) b = u8(rng());
  std::vector<u8> full = decode(66, blocks, 8, 8, 1);
  std::vector<u8> clipped = decode(66, blocks, 6, 6, 2);
  ASSERT_EQ(clipped.size(), 6u * 6 * 2 * 4);
  for (u32 y = 0; y < 6; ++y)
    for (u32 x = 0; x < 6; ++x)
      for (u32 c = 0; c < 4; ++c) ASSERT_EQ(clipped[(y * 6 + x) * 4 + c], full[(y * 8 + x) * 4 + c]);
  std::vector<u8> second = decode(66, std::vector<u8>(blocks.begin() + 32, blocks.end()), 6, 6, 1);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), clipped.begin() + 144));
}

TEST(BcDecode, FormatsAndViews) {
  EXPECT_EQ(bc_decoded_format(65), kVkR8G8B8A8Unorm);
  EXPECT_EQ(bc_decoded_format(69), kVkR8G8B8A8Srgb);
  EXPECT_EQ(bc_decoded_format(73), kVkR8Unorm);
  EXPECT_EQ(bc_decoded_format(74), kVkR8Snorm);
  EXPECT_EQ(bc_decoded_format(75), kVkR8G8Unorm);
  EXPECT_EQ(bc_decoded_format(76), kVkR8G8Snorm);
  EXPECT_EQ(bc_decoded_format(78), kVkR8G8B8A8Srgb);
  EXPECT_EQ(bc_decoded_format(79), kVkR8G8B8A8Unorm);
  EXPECT_EQ(bc_decoded_bytes(73), 1u);
  EXPECT_EQ(bc_decoded_bytes(76), 2u);
  EXPECT_EQ(bc_decoded_bytes(77), 4u);
  EXPECT_EQ(bc_decoded_bytes(300), 4u);

  // Device with BC support, switch unset (this test's process): nothing is host-decoded.
  vk_features()->textureCompressionBC = 1;
  u32 out = 0;
  for (u32 f = 0; f < 200; ++f) EXPECT_FALSE(bc_host_decode(f)) << f;
  EXPECT_FALSE(bc_view_format(65, 37, 69, out));
  vk_features()->textureCompressionBC = 0;
  EXPECT_TRUE(bc_host_decode(65));
  EXPECT_TRUE(bc_host_decode(78));
  EXPECT_FALSE(bc_host_decode(79));
  EXPECT_FALSE(bc_host_decode(64));
  // BC4 view of a BC7 image and BC7 view of a BC4 image: the image's own format.
  ASSERT_TRUE(bc_view_format(77, 37, 73, out));
  EXPECT_EQ(out, 37u);
  ASSERT_TRUE(bc_view_format(73, 9, 77, out));
  EXPECT_EQ(out, 9u);
  ASSERT_TRUE(bc_view_format(65, 37, 69, out));  // sRGB view of a linear image
  EXPECT_EQ(out, kVkR8G8B8A8Srgb);
  ASSERT_TRUE(bc_view_format(75, 16, 76, out));
  EXPECT_EQ(out, kVkR8G8Snorm);
  ASSERT_TRUE(bc_view_format(68, 37, 37, out));  // not a BC view
  EXPECT_EQ(out, 37u);
  EXPECT_FALSE(bc_view_format(79, 143, 79, out));
}

// Run by its own CTest entry with NX_FORCE_BC_DECODE set (read once per process).
TEST(BcForced, SwitchDecodesDespiteDeviceSupport) {
  if (!std::getenv("NX_FORCE_BC_DECODE")) GTEST_SKIP() << "needs NX_FORCE_BC_DECODE";
  vk_features()->textureCompressionBC = 1;
  EXPECT_TRUE(bc_host_decode(65));
  EXPECT_TRUE(bc_host_decode(78));
  EXPECT_FALSE(bc_host_decode(79));
  u32 out = 0;
  EXPECT_TRUE(bc_view_format(65, 37, 69, out));
  vk_features()->textureCompressionBC = 0;
}

}  // namespace
}  // namespace nx::nvn
