// Single-pass BC3 encoder: endpoints are the block's extremes, indices the nearest
// palette entries. No search or refinement.
#include "nvn/resources/texture_astc_bc3.h"

#include <algorithm>
#include <cstring>

#include "nvn/resources/texture_size.h"

namespace nx::nvn {
namespace {

inline u32 to565(const u8* p) { return u32(p[0] >> 3) << 11 | u32(p[1] >> 2) << 5 | u32(p[2] >> 3); }

void encode_block(const u8 (*tex)[4], u8* out) {
  // Alpha: extremes, then the nearest of the eight values (first on ties).
  u8 a0 = 0, a1 = 255;
  for (int t = 0; t < 16; ++t) {
    a0 = std::max(a0, tex[t][3]);
    a1 = std::min(a1, tex[t][3]);
  }
  out[0] = a0;
  out[1] = a1;
  u64 abits = 0;
  if (a0 != a1) {
    int av[8] = {a0, a1};
    for (int c = 2; c < 8; ++c) av[c] = ((8 - c) * a0 + (c - 1) * a1) / 7;
    for (int t = 0; t < 16; ++t) {
      int best = 0, best_d = 1 << 30;
      for (int c = 0; c < 8; ++c) {
        int d = (tex[t][3] - av[c]) * (tex[t][3] - av[c]);
        if (d < best_d) {
          best_d = d;
          best = c;
        }
      }
      abits |= u64(best) << (3 * t);
    }
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = u8(abits >> (8 * i));

  // Colour: brightest and darkest texel by luminance (first of equals).
  int bright = 0, dark = 0, ymax = -1, ymin = 1 << 30;
  for (int t = 0; t < 16; ++t) {
    int y = 299 * tex[t][0] + 587 * tex[t][1] + 114 * tex[t][2];
    if (y > ymax) {
      ymax = y;
      bright = t;
    }
    if (y < ymin) {
      ymin = y;
      dark = t;
    }
  }
  u32 c0 = to565(tex[bright]), c1 = to565(tex[dark]);
  // Four-colour mode needs color0 > color1. Unequal endpoints are swapped when out of
  // order, so both colours survive; equal ones get a neighbour.
  if (c0 < c1) {
    std::swap(c0, c1);
  } else if (c0 == c1) {
    if (c1 == 0xFFFF) {
      c0 = 0xFFFF;
      c1 = 0xFFFE;
    } else {
      c0 = c1 + 1;
    }
  }
  out[8] = u8(c0);
  out[9] = u8(c0 >> 8);
  out[10] = u8(c1);
  out[11] = u8(c1 >> 8);
  int pal[4][3];
  for (int e = 0; e < 2; ++e) {
    u32 c = e ? c1 : c0;
    pal[e][0] = int((c >> 11) * 255 / 31);
    pal[e][1] = int(((c >> 5) & 63) * 255 / 63);
    pal[e][2] = int((c & 31) * 255 / 31);
  }
  for (int k = 0; k < 3; ++k) {
    pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
    pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
  }
  u32 cbits = 0;
  for (int t = 0; t < 16; ++t) {
    int d[4];
    for (int e = 0; e < 4; ++e) {
      int dr = tex[t][0] - pal[e][0], dg = tex[t][1] - pal[e][1], db = tex[t][2] - pal[e][2];
      d[e] = dr * dr + dg * dg + db * db;
    }
    int best = 0;
    for (int e = 1; e < 4; ++e)
      if (d[e] < d[best]) best = e;
    cbits |= u32(best) << (2 * t);
  }
  for (int i = 0; i < 4; ++i) out[12 + i] = u8(cbits >> (8 * i));
}

}  // namespace

void transcode_astc_to_bc3(std::vector<u8>& data, std::vector<LinearLevel>& levels, u32 layers) {
  layers = std::max<u32>(layers, 1);
  std::vector<LinearLevel> out_levels = levels;
  u128 total = 0, texels_total = 0;
  for (LinearLevel& lv : out_levels) {
    const u64 wide = ceil_div_u64(lv.width, 4), high = ceil_div_u64(lv.height, 4);
    const u128 layer_bytes = u128(wide) * high * 16;
    const u128 end = total + layers * layer_bytes;
    texels_total += (u128(lv.width) * lv.height * 4 * layers + 15) / 16 * 16;
    // Sizes no buffer can hold, of the texels given or of the blocks made: nothing is
    // transcoded.
    if (!texture_size_ok(end) || !texture_size_ok(texels_total)) {
      data.clear();
      levels.clear();
      return;
    }
    lv.linear_offset = u64(total);
    lv.blocks_wide = u32(wide);
    lv.blocks_high = u32(high);
    lv.linear_size = u64(layer_bytes);
    total = end;
  }
  std::vector<u8> out(size_t(total), 0);
  u8 tex[16][4];
  for (size_t i = 0; i < levels.size(); ++i) {
    const LinearLevel& in = levels[i];
    const LinearLevel& o = out_levels[i];
    const u64 layer_bytes = u64(in.width) * in.height * 4;  // checked above to fit
    // Texels the input does not hold leave the level's blocks zero.
    if (!in.width || !in.height || in.linear_offset > data.size() ||
        data.size() - in.linear_offset < u128(layers) * layer_bytes)
      continue;
    for (u32 l = 0; l < layers; ++l) {
      const u8* src = data.data() + in.linear_offset + l * layer_bytes;
      u8* dst = out.data() + o.linear_offset + l * o.linear_size;
      for (u32 r = 0; r < o.blocks_high; ++r) {
        for (u32 c = 0; c < o.blocks_wide; ++c) {
          for (u32 j = 0; j < 4; ++j) {
            const u32 y = std::min(4 * r + j, in.height - 1);
            for (u32 k = 0; k < 4; ++k) {
              const u32 x = std::min(4 * c + k, in.width - 1);
              std::memcpy(tex[j * 4 + k], src + (u64(y) * in.width + x) * 4, 4);
            }
          }
          encode_block(tex, dst + (u64(r) * o.blocks_wide + c) * 16);
        }
      }
    }
  }
  data.swap(out);
  levels.swap(out_levels);
}

}  // namespace nx::nvn
