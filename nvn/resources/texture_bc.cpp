// BC1-BC5 (S3TC, RGTC) and BC7 (BPTC) block decoding, as the Khronos data format
// standard defines them. BC6H is never decoded.
#include "nvn/resources/texture_bc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "nvn/device/nvn_vk_features.h"
#include "nvn/resources/texture_size.h"
#include "platform/os/plat.h"

namespace nx::nvn {
namespace {

// Selects the block size and the decode path for each format.
enum class Kind : u8 { kNone, kBc1Rgb, kBc1Rgba, kBc2, kBc3, kBc4, kBc5, kBc7 };

// decoded_format is the Vulkan format the host-decoded texels are stored as. is_signed is set only
// for the signed BC4 and BC5 entries.
struct FormatInfo {
  Kind kind;
  bool is_signed;
  u32 decoded_format;
};

// NVN formats 65 to 78.
constexpr FormatInfo kFormats[14] = {
    {Kind::kBc1Rgb, false, kVkR8G8B8A8Unorm}, {Kind::kBc1Rgba, false, kVkR8G8B8A8Unorm},
    {Kind::kBc2, false, kVkR8G8B8A8Unorm},    {Kind::kBc3, false, kVkR8G8B8A8Unorm},
    {Kind::kBc1Rgb, false, kVkR8G8B8A8Srgb},  {Kind::kBc1Rgba, false, kVkR8G8B8A8Srgb},
    {Kind::kBc2, false, kVkR8G8B8A8Srgb},     {Kind::kBc3, false, kVkR8G8B8A8Srgb},
    {Kind::kBc4, false, kVkR8Unorm},          {Kind::kBc4, true, kVkR8Snorm},
    {Kind::kBc5, false, kVkR8G8Unorm},        {Kind::kBc5, true, kVkR8G8Snorm},
    {Kind::kBc7, false, kVkR8G8B8A8Unorm},    {Kind::kBc7, false, kVkR8G8B8A8Srgb},
};

// NVN formats 65 to 78 map to entries 0 to 13. Every other format gives nullptr, which each public
// function below treats as not BC.
const FormatInfo* format_info(u32 nvn_format) {
  return nvn_format >= 65 && nvn_format <= 78 ? &kFormats[nvn_format - 65] : nullptr;
}

bool force_bc_decode() {
  // The variable's presence alone forces host decoding, even when its value is empty. It is read
  // once per process.
  static const bool forced = plat::env("NX_FORCE_BC_DECODE").has_value();
  return forced;
}

// Both readers are little-endian whatever the host's byte order.
inline u32 read_u16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
inline u32 read_u32(const u8* p) { return read_u16(p) | read_u16(p + 2) << 16; }

// Bit replication, so that 31 and 63 expand to 255 and 0 stays 0. For example, a 5-bit 16 becomes
// 128 | 4 = 132.
void expand_565(u32 c, int* rgb) {
  u32 r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
  rgb[0] = int(r << 3 | r >> 2);
  rgb[1] = int(g << 2 | g >> 4);
  rgb[2] = int(b << 3 | b >> 2);
}

// The colour half of BC1/BC2/BC3 blocks: 16 RGBA texels.
void bc1_colors(const u8* block, u8* texels, bool four_colour, bool punch_through) {
  // The endpoints are compared below as raw 16-bit values, which is how the block picks its mode.
  u32 c0 = read_u16(block), c1 = read_u16(block + 2);
  int p[4][4];
  expand_565(c0, p[0]);
  expand_565(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
  // four_colour forces the four-colour mode, as BC2 and BC3 colour halves always use it, whatever
  // the endpoint order.
  if (c0 > c1 || four_colour) {
    for (int k = 0; k < 3; ++k) {
      p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
      p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      p[2][k] = (p[0][k] + p[1][k]) / 2;
      p[3][k] = 0;
    }
    p[3][3] = punch_through ? 0 : 255;
  }
  // Two bits per texel with texel 0 in the lowest bits, texels in row-major order.
  u32 idx = read_u32(block + 4);
  for (int t = 0; t < 16; ++t) {
    const int* c = p[idx >> (2 * t) & 3];
    for (int k = 0; k < 4; ++k) texels[t * 4 + k] = u8(c[k]);
  }
}

// One 8-byte BC4 channel block: 16 values (signed ones as two's-complement bytes).
void bc4(const u8* block, u8* values, bool is_signed) {
  int a0, a1;
  if (is_signed) {
    // -128 is read as -127, so signed endpoints range over -127 to 127.
    a0 = s8(block[0]) == -128 ? -127 : s8(block[0]);
    a1 = s8(block[1]) == -128 ? -127 : s8(block[1]);
  } else {
    a0 = block[0];
    a1 = block[1];
  }
  int v[8] = {a0, a1};
  // With a0 > a1 there are six interpolated values, giving eight in all. For example, a0 = 200 and
  // a1 = 60 give v[2] = (6*200 + 60) / 7 = 180. Otherwise there are four interpolated values plus
  // the two range limits.
  if (a0 > a1) {
    for (int i = 2; i < 8; ++i) v[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (int i = 2; i < 6; ++i) v[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    v[6] = is_signed ? -127 : 0;
    v[7] = is_signed ? 127 : 255;
  }
  u64 bits = 0;
  // 48 bits of indices, little-endian, three bits per texel.
  for (int i = 0; i < 6; ++i) bits |= u64(block[2 + i]) << (8 * i);
  // The u8 cast stores a negative signed value as its two's-complement byte.
  for (int t = 0; t < 16; ++t) values[t] = u8(v[bits >> (3 * t) & 7]);
}

// --- BC7 -------------------------------------------------------------------------------

struct Bc7Mode {
  // The field layout of one BC7 mode. index_bits2 is non-zero only for the modes that carry a
  // second index set.
  u8 subsets, partition_bits, rotation_bits, index_selection_bits, color_bits, alpha_bits,
      endpoint_pbits, shared_pbits, index_bits, index_bits2;
};

// Indexed by the mode number, which is the position of the lowest set bit in the first byte.
constexpr Bc7Mode kModes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0},
    {3, 6, 0, 0, 5, 0, 0, 0, 2, 0}, {2, 6, 0, 0, 7, 0, 1, 0, 2, 0},
    {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two-subset partitions: bit t is the subset of texel t.
constexpr u16 kPart2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset partitions: two bits per texel, texel t at bits 2t.
constexpr u8 kPart3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// Anchor texel of the second subset (two subsets), and of the second and third (three).
constexpr u8 kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8,  2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15,
};
constexpr u8 kAnchor3a[64] = {
    3,  3,  15, 15, 8,  3,  15, 15, 8,  8,  6,  6,  6,  5,  3,  3,  3,  3,  8,  15, 3, 3,
    6,  10, 5,  8,  8,  6,  8,  5,  15, 15, 8,  15, 3,  5,  6,  10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3,  15, 5,  5,  5,  8,  5,  10, 5,  10, 8,  13, 15, 12, 3,  3,
};
constexpr u8 kAnchor3b[64] = {
    15, 8,  8,  3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8,  3,  15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6,  6,  8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Interpolation weights out of 64, for 2-, 3- and 4-bit indices.
constexpr u8 kWeights2[4] = {0, 21, 43, 64};
constexpr u8 kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr u8 kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

const u8* weight_table(u32 bits) {
  // Any bit count other than 2 or 3 selects the 4-bit table; the modes use only 2, 3 and 4.
  return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4;
}

// Reads the 16-byte block as a 128-bit little-endian value split into lo and hi. take returns the
// next n bits, lowest first, and advances pos.
struct BitReader {
  u64 lo, hi;
  u32 pos = 0;
  u32 take(u32 n) {
    if (n == 0) return 0;
    // A read that starts below bit 64 joins lo and hi: at pos 60, lo >> 60 | hi << 4 supplies bits
    // 60 to 67. pos 0 is handled apart because shifting hi by 64 bits would be undefined.
    u64 v = pos >= 64 ? hi >> (pos - 64)
                      : (pos == 0 ? lo : (lo >> pos | hi << (64 - pos)));
    pos += n;
    return u32(v & ((u64(1) << n) - 1));
  }
};

// Moves v to the top of a byte and copies its high bits into the low ones. A 5-bit 31 becomes 248
// | 7 = 255, and with 8 bits v is returned unchanged.
u8 widen(u32 v, u32 bits) {
  v <<= 8 - bits;
  return u8(v | v >> bits);
}

void bc7_block(const u8* block, u8* texels) {
  // A first byte of zero has no mode bit; such blocks decode as 16 texels of transparent black.
  if (block[0] == 0) {
    std::memset(texels, 0, 64);
    return;
  }
  u32 mode = 0;
  while (!(block[0] >> mode & 1)) ++mode;
  const Bc7Mode& m = kModes[mode];
  BitReader br;
  std::memcpy(&br.lo, block, 8);
  std::memcpy(&br.hi, block + 8, 8);
  // Skips the mode prefix, which is mode + 1 bits long.
  br.pos = mode + 1;
  const u32 partition = br.take(m.partition_bits);
  const u32 rotation = br.take(m.rotation_bits);
  const u32 index_selection = br.take(m.index_selection_bits);
  const u32 ns = m.subsets;

  u32 ep[3][2][4];  // subset, endpoint, channel
  // Colour endpoints are stored channel by channel: every R value for all subsets and both
  // endpoints, then every G, then every B.
  for (u32 c = 0; c < 3; ++c)
    for (u32 s = 0; s < ns; ++s)
      for (u32 e = 0; e < 2; ++e) ep[s][e][c] = br.take(m.color_bits);
  for (u32 s = 0; s < ns; ++s)
    for (u32 e = 0; e < 2; ++e) ep[s][e][3] = m.alpha_bits ? br.take(m.alpha_bits) : 255;
  u32 cbits = m.color_bits, abits = m.alpha_bits;
  // Each p-bit is appended as a new lowest bit of every stored channel. Some modes have one p-bit
  // per endpoint, others one shared by both endpoints of a subset.
  if (m.endpoint_pbits || m.shared_pbits) {
    for (u32 s = 0; s < ns; ++s) {
      u32 p[2];
      if (m.endpoint_pbits) {
        p[0] = br.take(1);
        p[1] = br.take(1);
      } else {
        p[0] = p[1] = br.take(1);
      }
      for (u32 e = 0; e < 2; ++e)
        for (u32 c = 0; c < (abits ? 4u : 3u); ++c) ep[s][e][c] = ep[s][e][c] << 1 | p[e];
    }
    // Each endpoint now holds one bit more, which widen must be told.
    ++cbits;
    if (abits) ++abits;
  }
  for (u32 s = 0; s < ns; ++s)
    for (u32 e = 0; e < 2; ++e) {
      for (u32 c = 0; c < 3; ++c) ep[s][e][c] = widen(ep[s][e][c], cbits);
      if (abits) ep[s][e][3] = widen(ep[s][e][3], abits);
    }

  u8 subset_of[16];
  // Texel 0 is always the first subset's anchor; the other entries start out false.
  bool anchor[16] = {true};
  for (u32 t = 0; t < 16; ++t) {
    subset_of[t] = ns == 1 ? 0 : ns == 2 ? u8(kPart2[partition] >> t & 1) : kPart3[partition][t];
    if (t) anchor[t] = false;
  }
  // The other subsets' anchor texels come from the tables for this partition.
  if (ns == 2) anchor[kAnchor2[partition]] = true;
  if (ns == 3) {
    anchor[kAnchor3a[partition]] = true;
    anchor[kAnchor3b[partition]] = true;
  }
  u8 idx[16], idx2[16];
  // An anchor's index is stored with one bit less; its implied top bit is zero.
  for (u32 t = 0; t < 16; ++t) idx[t] = u8(br.take(m.index_bits - (anchor[t] ? 1 : 0)));
  if (m.index_bits2)
    for (u32 t = 0; t < 16; ++t) idx2[t] = u8(br.take(m.index_bits2 - (t == 0 ? 1 : 0)));

  const u8* wc = weight_table(m.index_bits);
  const u8* wa = wc;
  const u8* ic = idx;
  const u8* ia = idx;
  // With a second index set, index_selection chooses which set and width drive colour; the other
  // set drives alpha.
  if (m.index_bits2) {
    if (index_selection) {
      wc = weight_table(m.index_bits2);
      ic = idx2;
    } else {
      wa = weight_table(m.index_bits2);
      ia = idx2;
    }
  }
  for (u32 t = 0; t < 16; ++t) {
    const u32(*e)[4] = ep[subset_of[t]];
    u8* out = texels + t * 4;
    u32 w = wc[ic[t]];
    // Rounded interpolation where w = 0 gives the first endpoint and w = 64 the second. For
    // example, endpoints 0 and 255 with w = 21 give (21*255 + 32) >> 6 = 84.
    for (u32 c = 0; c < 3; ++c) out[c] = u8(((64 - w) * e[0][c] + w * e[1][c] + 32) >> 6);
    w = wa[ia[t]];
    out[3] = u8(((64 - w) * e[0][3] + w * e[1][3] + 32) >> 6);
    // Rotation 1, 2 or 3 swaps alpha with R, G or B after interpolation.
    if (rotation) std::swap(out[3], out[rotation - 1]);
  }
}

// Writes 16 RGBA texels into scratch. BC4 and BC5 write only their own channels, so the caller
// must clear scratch first.
void decode_block(Kind kind, bool is_signed, const u8* block, u8* scratch) {
  switch (kind) {
    case Kind::kBc1Rgb: bc1_colors(block, scratch, false, false); break;
    case Kind::kBc1Rgba: bc1_colors(block, scratch, false, true); break;
    case Kind::kBc2:
      bc1_colors(block + 8, scratch, true, false);
      // Explicit 4-bit alpha, low nibble first; multiplying by 17 maps 15 to 255.
      for (int t = 0; t < 16; ++t) scratch[t * 4 + 3] = u8((block[t / 2] >> (4 * (t & 1)) & 15) * 17);
      break;
    case Kind::kBc3: {
      // The colour half sits at byte 8 and always uses four colours; the first 8 bytes are an
      // unsigned BC4 alpha block.
      bc1_colors(block + 8, scratch, true, false);
      u8 a[16];
      bc4(block, a, false);
      for (int t = 0; t < 16; ++t) scratch[t * 4 + 3] = a[t];
      break;
    }
    case Kind::kBc4: {
      u8 r[16];
      bc4(block, r, is_signed);
      for (int t = 0; t < 16; ++t) scratch[t * 4] = r[t];
      break;
    }
    case Kind::kBc5: {
      u8 r[16], g[16];
      bc4(block, r, is_signed);
      bc4(block + 8, g, is_signed);
      for (int t = 0; t < 16; ++t) {
        scratch[t * 4] = r[t];
        scratch[t * 4 + 1] = g[t];
      }
      break;
    }
    case Kind::kBc7: bc7_block(block, scratch); break;
    case Kind::kNone: break;
  }
}

}  // namespace

bool bc_host_decode(u32 nvn_format) {
  if (!format_info(nvn_format)) return false;
  // A BC format is decoded on the host when decoding is forced or the device lacks BC texture
  // support.
  return force_bc_decode() || !vk_features()->textureCompressionBC;
}

u32 bc_decoded_format(u32 nvn_format) {
  const FormatInfo* f = format_info(nvn_format);
  // A format that is not BC gets RGBA8 unorm.
  return f ? f->decoded_format : kVkR8G8B8A8Unorm;
}

u32 bc_decoded_bytes(u32 nvn_format) {
  const FormatInfo* f = format_info(nvn_format);
  if (!f) return 4;
  // Bytes per decoded texel: 1 for BC4 (R8), 2 for BC5 (R8G8) and 4 for the RGBA8 formats.
  return f->kind == Kind::kBc4 ? 1 : f->kind == Kind::kBc5 ? 2 : 4;
}

// Picks the Vulkan format for a view of a host-decoded image; false, with out untouched, when the
// image is not host-decoded. A view format that is not BC keeps the image's format. A BC view
// takes its decoded format only when the channel layouts agree: BC4 with BC4, BC5 with BC5, or any
// RGBA kind with another, as in a unorm and sRGB pair.
bool bc_view_format(u32 image_nvn_format, u32 image_vk_format, u32 view_nvn_format, u32& out) {
  if (!bc_host_decode(image_nvn_format)) return false;
  const FormatInfo* view = format_info(view_nvn_format);
  if (!view) {
    out = image_vk_format;
    return true;
  }
  Kind image = format_info(image_nvn_format)->kind;
  bool match;
  if (view->kind == Kind::kBc4 || view->kind == Kind::kBc5)
    match = image == view->kind;
  else
    match = image != Kind::kBc4 && image != Kind::kBc5;
  out = match ? view->decoded_format : image_vk_format;
  return true;
}

// Reads the blocks as rows per layer, layer after layer, and writes tight rows of width x bpt
// bytes. An unknown format zeroes the whole output.
void bc_decode(u32 nvn_format, const u8* blocks, u32 width, u32 height, u32 layers, u8* texels) {
  const FormatInfo* f = format_info(nvn_format);
  const u32 bpt = bc_decoded_bytes(nvn_format);
  if (!f) {
    std::memset(texels, 0, u64(width) * height * layers * bpt);
    return;
  }
  // BC1 and BC4 blocks take 8 bytes; BC2, BC3, BC5 and BC7 blocks take 16.
  const u32 block_bytes = f->kind == Kind::kBc1Rgb || f->kind == Kind::kBc1Rgba ||
                                  f->kind == Kind::kBc4
                              ? 8
                              : 16;
  // In 64 bits, as sizes near 2^32 texels would wrap the block counts and positions.
  const u64 bx = ceil_div_u64(width, 4), by = ceil_div_u64(height, 4);
  u8 scratch[64];
  for (u64 l = 0; l < layers; ++l) {
    // l is u64, so the layer offset is computed in 64 bits.
    u8* layer = texels + l * height * width * bpt;
    for (u64 r = 0; r < by; ++r) {
      for (u64 c = 0; c < bx; ++c) {
        // Cleared for each block so that channels the decoder does not write read as zero.
        std::memset(scratch, 0, sizeof scratch);
        decode_block(f->kind, f->is_signed, blocks, scratch);
        blocks += block_bytes;
        // Blocks on the edge are clipped: for a width of 10, block column 2 copies only 10 - 8 = 2
        // texels.
        const u32 w = u32(std::min<u64>(width - c * 4, 4));
        const u32 h = u32(std::min<u64>(height - r * 4, 4));
        for (u32 y = 0; y < h; ++y) {
          u8* dst = layer + ((r * 4 + y) * width + c * 4) * bpt;
          // Copies the first bpt bytes of each 4-byte scratch texel: R for BC4, RG for BC5 and all
          // four channels otherwise.
          for (u32 x = 0; x < w; ++x) std::memcpy(dst + x * bpt, scratch + (y * 4 + x) * 4, bpt);
        }
      }
    }
  }
}

}  // namespace nx::nvn
