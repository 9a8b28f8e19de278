// ASTC decoding, LDR profile, 2D footprints, as the Khronos data format standard
// defines it. Output is the top 8 bits of the 16-bit interpolation result.
#include "nvn/resources/texture_astc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <immintrin.h>

#include "nvn/resources/nvn_pipeline_stats.h"
#include "nvn/resources/texture_size.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// --- integer sequence encoding -----------------------------------------------------------

// The 21 ranges of the encoding: levels, plain bits, trit (1) or quint (2).
struct Range {
  // `levels` is 2^bits, times 3 for a trit range and times 5 for a quint range. For example, {12,
  // 2, 1} is 3 x 4.
  u16 levels;
  u8 bits, kind;
};
constexpr Range kRanges[21] = {
    {2, 1, 0},   {3, 0, 1},   {4, 2, 0},   {5, 0, 2},   {6, 1, 1},   {8, 3, 0},  {10, 1, 2},
    {12, 2, 1},  {16, 4, 0},  {20, 2, 2},  {24, 3, 1},  {32, 5, 0},  {40, 3, 2}, {48, 4, 1},
    {64, 6, 0},  {80, 4, 2},  {96, 5, 1},  {128, 7, 0}, {160, 5, 2}, {192, 6, 1}, {256, 8, 0},
};
// Index of the six-level range, the coarsest that colour values may use.
constexpr int kQuant6 = 4;

// Trits pack 5 values into 8 bits and quints pack 3 into 7; a partial group is charged only the
// bits it needs. For example, 7 values of {12, 2, 1} take 14 + (56 + 4) / 5 = 26 bits.
u32 ise_bits(u32 count, int range) {
  const Range& r = kRanges[range];
  u32 bits = count * r.bits;
  if (r.kind == 1) bits += (count * 8 + 4) / 5;
  if (r.kind == 2) bits += (count * 7 + 2) / 3;
  return bits;
}

// The decoder's view of the 128 block bits.
struct Block {
  u64 lo, hi;
  u32 bits(u32 pos, u32 n) const {  // n <= 32; bits past 128 read as 0
    if (n == 0 || pos >= 128) return 0;
    // pos 0 is taken apart because shifting `hi` left by 64 is undefined in C++.
    u64 v = pos >= 64 ? hi >> (pos - 64) : (pos == 0 ? lo : (lo >> pos) | (hi << (64 - pos)));
    return u32(v & ((u64(1) << n) - 1));
  }
};

// One value before unquantisation: its plain low bits and its trit or quint digit.
struct IseValue {
  u8 bits, digit;
};

struct DigitTables {
  u8 trits[256][5];
  u8 quints[128][3];
};

// For each 8-bit trit packing, stores its five trits, and for each 7-bit quint packing, its three
// quints, following the standard's decoding steps. ise_decode then only looks values up.
DigitTables make_digit_tables() {
  DigitTables t{};
  for (u32 T = 0; T < 256; ++T) {
    auto bit = [&](u32 i) { return (T >> i) & 1; };
    u32 c, t4, t3, t2, t1, t0;
    if (((T >> 2) & 7) == 7) {
      c = ((T >> 5) & 7) << 2 | (T & 3);
      t4 = 2;
      t3 = 2;
    } else {
      c = T & 31;
      if (((T >> 5) & 3) == 3) {
        t4 = 2;
        t3 = bit(7);
      } else {
        t4 = bit(7);
        t3 = (T >> 5) & 3;
      }
    }
    auto cb = [&](u32 i) { return (c >> i) & 1; };
    if ((c & 3) == 3) {
      t2 = 2;
      t1 = cb(4);
      t0 = cb(3) << 1 | (cb(2) & ~cb(3) & 1);
    } else if (((c >> 2) & 3) == 3) {
      t2 = 2;
      t1 = 2;
      t0 = c & 3;
    } else {
      t2 = cb(4);
      t1 = (c >> 2) & 3;
      t0 = cb(1) << 1 | (cb(0) & ~cb(1) & 1);
    }
    u8 v[5] = {u8(t0), u8(t1), u8(t2), u8(t3), u8(t4)};
    std::memcpy(t.trits[T], v, 5);
  }
  for (u32 Q = 0; Q < 128; ++Q) {
    auto bit = [&](u32 i) { return (Q >> i) & 1; };
    u32 q2, q1, q0;
    if (((Q >> 1) & 3) == 3 && ((Q >> 5) & 3) == 0) {
      q2 = bit(0) << 2 | (bit(4) & ~bit(0) & 1) << 1 | (bit(3) & ~bit(0) & 1);
      q1 = 4;
      q0 = 4;
    } else {
      u32 c;
      if (((Q >> 1) & 3) == 3) {
        q2 = 4;
        c = ((Q >> 3) & 3) << 3 | (~(Q >> 5) & 3) << 1 | bit(0);
      } else {
        q2 = (Q >> 5) & 3;
        c = Q & 31;
      }
      if ((c & 7) == 5) {
        q1 = 4;
        q0 = (c >> 3) & 3;
      } else {
        q1 = (c >> 3) & 3;
        q0 = c & 7;
      }
    }
    t.quints[Q][0] = u8(q0);
    t.quints[Q][1] = u8(q1);
    t.quints[Q][2] = u8(q2);
  }
  return t;
}

const DigitTables& digit_tables() {
  // Built once, on first use; a function-local static is initialised once even if threads race to
  // it.
  static const DigitTables t = make_digit_tables();
  return t;
}

// Reads `count` values of range `range` starting at bit `offset`. Bits past the end of
// the sequence (the unused digit bits of a last, partial group) read as 0.
[[gnu::always_inline]] inline void ise_decode(const Block& b, int offset, int count, int range,
                                              IseValue* values) {
  const Range& r = kRanges[range];
  const u32 nb = r.bits;
  // The sequence's bits, shifted down as they are taken; bits from its end on are cleared.
  const u32 end = u32(offset) + ise_bits(u32(count), range);
  u128 seq = u128(b.hi) << 64 | b.lo;
  // Clearing the bits from `end` on makes the trit or quint bits of a partial last group read as
  // 0.
  if (end < 128) seq &= (u128(1) << end) - 1;
  seq = u32(offset) < 128 ? seq >> offset : 0;
  // Each value is read at its own bit position from a byte copy of the sequence, so the
  // reads do not wait on one another (the sequence is at most 128 bits: 16 bytes, and
  // 8 more of zeros for the last read).
  u8 bytes[24] = {};
  std::memcpy(bytes, &seq, 16);
  u32 pos = 0;
  auto take = [&](u32 n) {  // n <= 8
    u64 w;
    std::memcpy(&w, bytes + (pos >> 3), 8);
    const u32 v = u32(w >> (pos & 7)) & ((1u << n) - 1);
    pos += n;
    return v;
  };
  if (r.kind == 0) {
    for (int i = 0; i < count; ++i) values[i] = {u8(take(nb)), 0};
    return;
  }
  const DigitTables& dt = digit_tables();
  if (r.kind == 1) {
    // In a trit group the five plain fields are interleaved with 2, 2, 1, 2 and 1 trit bits, 8 in
    // all. They are gathered into T low bits first.
    static constexpr u8 kTBits[5] = {2, 2, 1, 2, 1};
    for (int i = 0; i < count; i += 5) {
      u32 T = 0, shift = 0;
      u8 m[5];
      for (int k = 0; k < 5; ++k) {
        m[k] = u8(take(nb));
        T |= take(kTBits[k]) << shift;
        shift += kTBits[k];
      }
      // Only the values that exist are kept; the rest of a partial group is dropped.
      for (int k = 0; k < 5 && i + k < count; ++k) values[i + k] = {m[k], dt.trits[T][k]};
    }
  } else {
    // In a quint group the 3, 2 and 2 quint bits follow each plain field, 7 in all.
    static constexpr u8 kQBits[3] = {3, 2, 2};
    for (int i = 0; i < count; i += 3) {
      u32 Q = 0, shift = 0;
      u8 m[3];
      for (int k = 0; k < 3; ++k) {
        m[k] = u8(take(nb));
        Q |= take(kQBits[k]) << shift;
        shift += kQBits[k];
      }
      for (int k = 0; k < 3 && i + k < count; ++k) values[i + k] = {m[k], dt.quints[Q][k]};
    }
  }
}

// --- unquantisation -----------------------------------------------------------------------

struct Unquant {
  // Row r, column v is the colour value of level v = digit * 2^bits + plain bits, scaled to 0 to
  // 255.
  u8 color[21][256];  // indexed by digit << bits | bits
  // Weights use only ranges 0 to 11, at most 32 levels, scaled to 0 to 64.
  u8 weight[12][32];
};

// Widens a bits-wide value to `to` bits by repeating its bits from the top down.
u32 replicate_bits(u32 value, u32 bits, u32 to) {
  u32 out = 0;
  // For example, value 5 (101) widened from 3 bits to 8 forms 101101101 and drops 1 low bit,
  // giving 10110110 = 182.
  for (u32 have = 0; have < to; have += bits) out = out << bits | value;
  return out >> (bits * ((to + bits - 1) / bits) - to);
}

Unquant make_unquant() {
  Unquant u{};
  for (int r = 0; r < 21; ++r) {
    const Range& R = kRanges[r];
    for (u32 v = 0; v < R.levels; ++v) {
      u32 m = v & ((1u << R.bits) - 1), d = v >> R.bits;
      u32 out;
      if (R.kind == 0) {
        out = replicate_bits(m, R.bits, 8);
      } else {
        // `a` spreads the lowest plain bit over 9 bits, and `b` and `c` are the standard's
        // per-range terms. The result is (a & 0x80) | (((d * c + b) ^ a) >> 2).
        u32 a = (m & 1) ? 0x1FF : 0, b = 0, c = 0;
        u32 bb = (m >> 1) & 1, cc = (m >> 2) & 1, dd = (m >> 3) & 1, ee = (m >> 4) & 1,
            ff = (m >> 5) & 1;
        if (R.kind == 1) {
          switch (R.bits) {
            case 1: c = 204; break;
            case 2: c = 93; b = bb << 8 | bb << 4 | bb << 2 | bb << 1; break;
            case 3: c = 44; b = cc << 8 | bb << 7 | cc << 3 | bb << 2 | cc << 1 | bb; break;
            case 4: c = 22; b = dd << 8 | cc << 7 | bb << 6 | dd << 2 | cc << 1 | bb; break;
            case 5: c = 11; b = ee << 8 | dd << 7 | cc << 6 | bb << 5 | ee << 1 | dd; break;
            case 6: c = 5; b = ff << 8 | ee << 7 | dd << 6 | cc << 5 | bb << 4 | ff; break;
          }
        } else {
          switch (R.bits) {
            case 1: c = 113; break;
            case 2: c = 54; b = bb << 8 | bb << 3 | bb << 2; break;
            case 3: c = 26; b = cc << 8 | bb << 7 | cc << 2 | bb << 1 | cc; break;
            case 4: c = 13; b = dd << 8 | cc << 7 | bb << 6 | dd << 1 | cc; break;
            case 5: c = 6; b = ee << 8 | dd << 7 | cc << 6 | bb << 5 | ee; break;
          }
        }
        // Ranges with no plain bits (3 or 5 levels) sit below kQuant6, so colour data never
        // selects them; they are written as 0.
        if (R.bits == 0) {
          out = 0;  // not a colour range
        } else {
          u32 t = d * c + b;
          t ^= a;
          out = (a & 0x80) | (t >> 2);
        }
      }
      u.color[r][v] = u8(out);
    }
  }
  for (int r = 0; r < 12; ++r) {
    const Range& R = kRanges[r];
    for (u32 v = 0; v < R.levels; ++v) {
      u32 m = v & ((1u << R.bits) - 1), d = v >> R.bits;
      u32 out;
      if (R.kind == 0) {
        out = replicate_bits(m, R.bits, 6);
      } else if (R.bits == 0) {
        static constexpr u8 kTrit0[3] = {0, 32, 63};
        static constexpr u8 kQuint0[5] = {0, 16, 32, 47, 63};
        // Pure trit or quint weights map straight from their digit.
        out = R.kind == 1 ? kTrit0[d] : kQuint0[d];
      } else {
        u32 a = (m & 1) ? 0x7F : 0, b = 0, c = 0;
        u32 bb = (m >> 1) & 1, cc = (m >> 2) & 1;
        if (R.kind == 1) {
          switch (R.bits) {
            case 1: c = 50; break;
            case 2: c = 23; b = bb << 6 | bb << 2 | bb; break;
            case 3: c = 11; b = cc << 6 | bb << 5 | cc << 1 | bb; break;
          }
        } else {
          switch (R.bits) {
            case 1: c = 28; break;
            case 2: c = 13; b = bb << 6 | bb << 1; break;
          }
        }
        u32 t = d * c + b;
        t ^= a;
        out = (a & 0x20) | (t >> 2);
      }
      // Lifting values above 32 by 1 makes the top weight 64 rather than 63, so full weight gives
      // the second endpoint exactly; for example, 63 becomes 64.
      if (out > 32) ++out;
      u.weight[r][v] = u8(out);
    }
  }
  return u;
}

const Unquant& unquant() {
  static const Unquant u = make_unquant();
  return u;
}

// --- block modes, weight infill and partitions per footprint ------------------------------

struct ModeInfo {
  u8 valid = 0;
  u8 grid_w = 0, grid_h = 0;
  u8 dual = 0;
  u8 weight_range = 0;
  u8 weight_bits = 0;
  u8 weight_count = 0;  // both planes
};

// Decodes the 11-bit block mode; false for reserved encodings.
bool decode_mode(u32 mode, u32& w, u32& h, bool& dual, u32& range) {
  u32 r, hp = (mode >> 9) & 1;
  dual = (mode >> 10) & 1;
  const u32 a = (mode >> 5) & 3;
  if (mode & 3) {
    r = ((mode >> 4) & 1) | (mode & 3) << 1;
    u32 b = (mode >> 7) & 3;
    switch ((mode >> 2) & 3) {
      case 0: w = b + 4; h = a + 2; break;
      case 1: w = b + 8; h = a + 2; break;
      case 2: w = a + 2; h = b + 8; break;
      default:
        b &= 1;
        if (mode & 0x100) {
          w = b + 2;
          h = a + 2;
        } else {
          w = a + 2;
          h = b + 6;
        }
    }
  } else {
    r = ((mode >> 4) & 1) | ((mode >> 2) & 3) << 1;
    // With the low four bits all 0, the mode is reserved.
    if (((mode >> 2) & 3) == 0) return false;
    u32 b = (mode >> 9) & 3;
    switch ((mode >> 7) & 3) {
      case 0: w = 12; h = a + 2; break;
      case 1: w = a + 2; h = 12; break;
      case 2:
        w = a + 6;
        h = b + 6;
        // This layout has no dual-plane or high-precision bit; bits 9 and 10 hold the height
        // instead.
        dual = false;
        hp = 0;
        break;
      default:
        if (a == 0) {
          w = 6;
          h = 10;
        } else if (a == 1) {
          w = 10;
          h = 6;
        } else {
          return false;
        }
    }
  }
  range = (r - 2) + 6 * hp;
  return true;
}

struct Infill {
  u8 idx[4];
  u8 w[4];
};

struct Footprint {
  u32 bw = 0, bh = 0;
  ModeInfo modes[2048];
  // Weight infill per grid size (index (gw - 2) * 11 + gh - 2), one record per texel.
  std::vector<Infill> infill[121];
  // The same records as four indices and four weights a texel, padded with zeros to a
  // multiple of 8 texels, for the vector infill.
  std::vector<u8> infill_idx[121], infill_w[121];
  bool identity[121] = {};
  // Partition of every texel, per partition count 2-4 and seed.
  std::vector<u8> partitions[3];
};

// The standard's partition hash, which spreads a seed into 32 bits that select_partition reads in
// pieces.
u32 hash52(u32 p) {
  p ^= p >> 15;
  p *= 0xEEDE0891u;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  p ^= p >> 17;
  return p;
}

// Shifting the seed by (count - 1) * 1024 gives each partition count its own patterns. Eight 4-bit
// pieces of the hash are squared and shifted, forming four linear functions of x and y modulo 64.
// The texel belongs to the partition with the largest value, the lowest index winning ties, and
// values of absent partitions are forced to 0.
u32 select_partition(u32 seed, u32 x, u32 y, u32 count, bool small_block) {
  if (small_block) {
    x <<= 1;
    y <<= 1;
  }
  seed += (count - 1) * 1024;
  const u32 rnum = hash52(seed);
  u32 s[8];
  for (int i = 0; i < 8; ++i) s[i] = (rnum >> (4 * i)) & 0xF;
  for (u32& v : s) v *= v;
  u32 sh1, sh2;
  if (seed & 1) {
    sh1 = (seed & 2) ? 4 : 5;
    sh2 = count == 3 ? 6 : 5;
  } else {
    sh1 = count == 3 ? 6 : 5;
    sh2 = (seed & 2) ? 4 : 5;
  }
  for (int i = 0; i < 8; ++i) s[i] >>= (i & 1) ? sh2 : sh1;
  u32 a = (s[0] * x + s[1] * y + (rnum >> 14)) & 0x3F;
  u32 b = (s[2] * x + s[3] * y + (rnum >> 10)) & 0x3F;
  u32 c = (s[4] * x + s[5] * y + (rnum >> 6)) & 0x3F;
  u32 d = (s[6] * x + s[7] * y + (rnum >> 2)) & 0x3F;
  if (count < 4) d = 0;
  if (count < 3) c = 0;
  if (a >= b && a >= c && a >= d) return 0;
  if (b >= c && b >= d) return 1;
  if (c >= d) return 2;
  return 3;
}

void build_footprint(Footprint& fp, u32 bw, u32 bh) {
  fp.bw = bw;
  fp.bh = bh;
  for (u32 mode = 0; mode < 2048; ++mode) {
    ModeInfo& mi = fp.modes[mode];
    u32 w, h, range;
    bool dual;
    // The pattern 0x1FC in the low 9 bits marks a void-extent block, which decode_block handles
    // before it reads these records.
    if ((mode & 0x1FF) == 0x1FC || !decode_mode(mode, w, h, dual, range)) continue;
    if (w > bw || h > bh) continue;
    u32 count = w * h * (dual ? 2 : 1);
    // A mode is kept only if it has at most 64 weights taking 24 to 96 bits, as the standard
    // allows.
    if (count > 64) continue;
    u32 bits = ise_bits(count, int(range));
    if (bits < 24 || bits > 96) continue;
    mi = {1, u8(w), u8(h), u8(dual), u8(range), u8(bits), u8(count)};
    // Grids run from 2 to 12 on each side, giving 121 slots. For example, a 4 x 4 grid is slot 2 *
    // 11 + 2 = 24.
    const u32 g = (w - 2) * 11 + (h - 2);
    // Infill depends only on grid size and footprint, so the many modes that share a grid reuse
    // it.
    if (!fp.infill[g].empty()) continue;
    std::vector<Infill>& inf = fp.infill[g];
    inf.resize(bw * bh);
    // Texel steps are scaled to 1/1024 of the block. For example, bw = 8 gives ds = 1028 / 7 =
    // 146; then texel s = 7 on a 4-wide grid gives gs = (146 * 7 * 3 + 32) >> 6 = 48, so js = 3
    // and fs = 0, exactly the last grid column.
    const u32 ds = (1024 + bw / 2) / (bw - 1), dt = (1024 + bh / 2) / (bh - 1);
    bool ident = true;
    for (u32 t = 0; t < bh; ++t) {
      for (u32 s = 0; s < bw; ++s) {
        u32 gs = (ds * s * (w - 1) + 32) >> 6, gt = (dt * t * (h - 1) + 32) >> 6;
        u32 js = gs >> 4, fs = gs & 15, jt = gt >> 4, ft = gt & 15;
        // Bilinear weights in sixteenths; w00 + w01 + w10 + w11 is always 16.
        u32 w11 = (fs * ft + 8) >> 4, w10 = ft - w11, w01 = fs - w11, w00 = 16 - fs - ft + w11;
        u32 v0 = js + jt * w;
        // Indices past the grid only ever get weight 0; keep them inside.
        u32 last = w * h - 1;
        Infill& f = inf[t * bw + s];
        f.idx[0] = u8(v0);
        f.idx[1] = u8(std::min(v0 + 1, last));
        f.idx[2] = u8(std::min(v0 + w, last));
        f.idx[3] = u8(std::min(v0 + w + 1, last));
        f.w[0] = u8(w00);
        f.w[1] = u8(w01);
        f.w[2] = u8(w10);
        f.w[3] = u8(w11);
        // A grid is an identity only when every texel takes its own grid weight in full, which
        // needs the grid to match the block size.
        if (!(w00 == 16 && v0 == t * bw + s)) ident = false;
      }
    }
    fp.identity[g] = ident;
    // Padding to 8 texels lets infill_avx2 work in whole groups. Padding entries have index 0 and
    // weight 0, so they add nothing.
    const u32 padded = (bw * bh + 7) / 8 * 8;
    fp.infill_idx[g].assign(padded * 4, 0);
    fp.infill_w[g].assign(padded * 4, 0);
    for (u32 t = 0; t < bw * bh; ++t)
      for (u32 k = 0; k < 4; ++k) {
        fp.infill_idx[g][t * 4 + k] = inf[t].idx[k];
        fp.infill_w[g][t * 4 + k] = inf[t].w[k];
      }
  }
  // Blocks with fewer than 31 texels have their coordinates doubled in select_partition, as the
  // standard does.
  const bool small = bw * bh < 31;
  for (u32 c = 2; c <= 4; ++c) {
    std::vector<u8>& p = fp.partitions[c - 2];
    // Each table holds seed-major rows, 1024 seeds by bh by bw; a 12 x 12 footprint takes 147456
    // bytes per partition count.
    p.resize(1024 * bw * bh);
    for (u32 seed = 0; seed < 1024; ++seed)
      for (u32 y = 0; y < bh; ++y)
        for (u32 x = 0; x < bw; ++x)
          p[(seed * bh + y) * bw + x] = u8(select_partition(seed, x, y, c, small));
  }
}

// Returns null for a footprint astc_footprint_ok rejects. The index (bw - 4) * 9 + (bh - 4) gives
// one of 81 slots to each pair of sizes from 4 to 12. Each slot is built once under call_once and
// kept for the life of the process.
const Footprint* footprint(u32 bw, u32 bh) {
  if (!astc_footprint_ok(bw, bh)) return nullptr;
  static std::once_flag once[81];
  static std::unique_ptr<Footprint> fps[81];
  const u32 i = (bw - 4) * 9 + (bh - 4);
  std::call_once(once[i], [&] {
    auto fp = std::make_unique<Footprint>();
    build_footprint(*fp, bw, bh);
    fps[i] = std::move(fp);
  });
  return fps[i].get();
}

// --- endpoints -----------------------------------------------------------------------------

struct Rgba {
  int c[4];
};

// Four channels of a texel.
using V4 = int __attribute__((vector_size(16)));
using B4 = u8 __attribute__((vector_size(4)));

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The first argument becomes a signed value from -32 to 31, taken from its bits 1 to 6. Its top
// bit moves into the top of the second argument, which loses its low bit. For example, 0x7E and
// 0x10 become -1 and 0x08.
inline void bit_transfer_signed(int& a, int& b) {
  b = (b >> 1) | (a & 0x80);
  a = (a >> 1) & 0x3F;
  if (a & 0x20) a -= 0x40;
}

// Averages red and green with blue, undoing the blue contraction the encoder applied.
inline Rgba blue_contract(int r, int g, int b, int a) { return {{(r + b) >> 1, (g + b) >> 1, b, a}}; }

// LDR endpoint modes; false for HDR ones.
bool decode_endpoints(u32 cem, const int* v, Rgba& e0, Rgba& e1) {
  switch (cem) {
    case 0:
      e0 = {{v[0], v[0], v[0], 255}};
      e1 = {{v[1], v[1], v[1], 255}};
      return true;
    case 1: {
      // For example, v0 = 0x40 and v1 = 0x85 give l0 = 0x10 | 0x80 = 144 and l1 = min(144 + 5,
      // 255) = 149.
      int l0 = (v[0] >> 2) | (v[1] & 0xC0);
      int l1 = std::min(l0 + (v[1] & 0x3F), 255);
      e0 = {{l0, l0, l0, 255}};
      e1 = {{l1, l1, l1, 255}};
      return true;
    }
    case 4:
      e0 = {{v[0], v[0], v[0], v[2]}};
      e1 = {{v[1], v[1], v[1], v[3]}};
      return true;
    case 5: {
      int a0 = v[0], b0 = v[1], a2 = v[2], b2 = v[3];
      bit_transfer_signed(b0, a0);
      bit_transfer_signed(b2, a2);
      e0 = {{a0, a0, a0, a2}};
      int l = clamp255(a0 + b0), a = clamp255(a2 + b2);
      e1 = {{l, l, l, a}};
      return true;
    }
    case 6:
      // The first endpoint is the second scaled by v[3] / 256.
      e0 = {{(v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, 255}};
      e1 = {{v[0], v[1], v[2], 255}};
      return true;
    case 8:
    case 12: {
      int a0 = cem == 12 ? v[6] : 255, a1 = cem == 12 ? v[7] : 255;
      // When the second colour's sum is smaller, the endpoints are swapped and blue-contracted.
      if (v[1] + v[3] + v[5] >= v[0] + v[2] + v[4]) {
        e0 = {{v[0], v[2], v[4], a0}};
        e1 = {{v[1], v[3], v[5], a1}};
      } else {
        e0 = blue_contract(v[1], v[3], v[5], a1);
        e1 = blue_contract(v[0], v[2], v[4], a0);
      }
      return true;
    }
    case 9:
    case 13: {
      int x[8];
      std::copy(v, v + (cem == 13 ? 8 : 6), x);
      bit_transfer_signed(x[1], x[0]);
      bit_transfer_signed(x[3], x[2]);
      bit_transfer_signed(x[5], x[4]);
      if (cem == 13) {
        bit_transfer_signed(x[7], x[6]);
      } else {
        x[6] = 255;
        x[7] = 0;
      }
      // A negative offset sum means the endpoints are swapped and blue-contracted, as in modes 8
      // and 12.
      if (x[1] + x[3] + x[5] >= 0) {
        e0 = {{x[0], x[2], x[4], x[6]}};
        e1 = {{x[0] + x[1], x[2] + x[3], x[4] + x[5], x[6] + x[7]}};
      } else {
        e0 = blue_contract(x[0] + x[1], x[2] + x[3], x[4] + x[5], x[6] + x[7]);
        e1 = blue_contract(x[0], x[2], x[4], x[6]);
      }
      for (int k = 0; k < 4; ++k) {
        e0.c[k] = clamp255(e0.c[k]);
        e1.c[k] = clamp255(e1.c[k]);
      }
      return true;
    }
    case 10:
      e0 = {{(v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, v[4]}};
      e1 = {{v[0], v[1], v[2], v[5]}};
      return true;
    default:
      return false;  // HDR
  }
}

void fill(u8* texels, u32 n, const u8 rgba[4]) {
  u32 v;
  std::memcpy(&v, rgba, 4);
  for (u32 i = 0; i < n; ++i) std::memcpy(texels + i * 4, &v, 4);
}

// Opaque magenta, written over every texel of a block that cannot be decoded.
constexpr u8 kErrorColor[4] = {255, 0, 255, 255};

// Returns false so callers count the block as invalid.
bool error_block(u8* texels, u32 n) {
  fill(texels, n, kErrorColor);
  return false;
}

// Reverses all 64 bits by swapping single bits, then pairs, then nibbles, then bytes.
inline u64 reverse64(u64 v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return __builtin_bswap64(v);
}

// The weight infill of `texels` (a multiple of 8) texels from a grid of `count` weights
// (at most 64, each at most 64), eight texels at a time: the four grid weights of each
// texel picked by byte shuffles from 16-weight pieces of the grid, then multiplied by
// their four infill weights (at most 16) and summed in 16 and 32 bits. Same integers as
// the plain loop.
[[gnu::target("avx2"), gnu::noinline]] void infill_avx2(const u8* grid, u32 count,
                                                        const u8* idx, const u8* w, u32 texels,
                                                        u8* out) {
  // At most four 16-weight pieces cover 64 weights. Each piece is copied to both 128-bit lanes
  // because byte shuffles work within a lane.
  const u32 pieces = (count + 15) / 16;
  __m256i table[4];
  for (u32 c = 0; c < pieces; ++c)
    table[c] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(grid + 16 * c)));
  const __m256i ones = _mm256_set1_epi16(1), round = _mm256_set1_epi32(8);
  // Byte 0 of each 32-bit sum, the sums of one 128-bit half in its low 4 bytes.
  const __m256i low_bytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                       12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (u32 t = 0; t < texels; t += 8) {
    const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx + t * 4));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t * 4));
    // An index outside piece c gets its top bit set (the shuffle then gives 0); inside,
    // its low four bits are its place in the piece.
    __m256i v = _mm256_shuffle_epi8(table[0], _mm256_adds_epu8(i, _mm256_set1_epi8(0x70)));
    for (u32 c = 1; c < pieces; ++c) {
      const __m256i ic = _mm256_adds_epu8(_mm256_sub_epi8(i, _mm256_set1_epi8(char(16 * c))),
                                          _mm256_set1_epi8(0x70));
      v = _mm256_or_si256(v, _mm256_shuffle_epi8(table[c], ic));
    }
    // Grid weights (at most 64) are multiplied by infill weights (at most 16) and paired in 16
    // bits, at most 2048. The second madd sums each texel's four products into 32 bits, at most
    // 1024 + 8.
    const __m256i pairs = _mm256_maddubs_epi16(v, f);
    const __m256i sums = _mm256_add_epi32(_mm256_madd_epi16(pairs, ones), round);
    // After the shift each texel's weight is at most 64, so its low byte holds it whole.
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_srli_epi32(sums, 4), low_bytes);
    const u32 lo = u32(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const u32 hi = u32(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    std::memcpy(out + t, &lo, 4);
    std::memcpy(out + t + 4, &hi, 4);
  }
}

// Decodes one 16-byte block into bw * bh RGBA8 texels. It returns false, after writing the error
// colour, for reserved, HDR or out-of-range encodings.
template <bool kAvx2>
[[gnu::always_inline]] inline bool decode_block(const Footprint& fp, const u8* data, bool srgb,
                                              u8* texels) {
  const u32 n = fp.bw * fp.bh;
  Block blk;
  std::memcpy(&blk.lo, data, 8);
  std::memcpy(&blk.hi, data + 8, 8);
  const u32 mode = u32(blk.lo & 0x7FF);
  if ((mode & 0x1FF) == 0x1FC) {
    if (mode & 0x200) return error_block(texels, n);  // HDR void extent
    // Void extent: an LDR block stores 16-bit RGBA in bytes 8 to 15, and the high byte of each
    // channel is taken.
    const u8 c[4] = {data[9], data[11], data[13], data[15]};
    fill(texels, n, c);
    return true;
  }
  const ModeInfo& mi = fp.modes[mode];
  if (!mi.valid) return error_block(texels, n);
  // Bits 11 and 12 hold the partition count minus 1.
  const u32 parts = u32((blk.lo >> 11) & 3) + 1;
  // Four partitions with a second weight plane is a reserved combination.
  if (parts == 4 && mi.dual) return error_block(texels, n);

  // Colour endpoint modes.
  u32 cem[4];
  // Weights fill the block from the top, so `below_weights` is the first weight bit. Extra fields
  // are taken from just below it.
  u32 below_weights = 128 - mi.weight_bits;
  u32 color_start;
  u32 seed = 0;
  if (parts == 1) {
    cem[0] = blk.bits(13, 4);
    color_start = 17;
  } else {
    seed = blk.bits(13, 10);
    color_start = 29;
    u32 enc = blk.bits(23, 6);
    u32 base = enc & 3;
    // A base of 0 means all partitions share one 4-bit endpoint mode.
    if (base == 0) {
      for (u32 p = 0; p < parts; ++p) cem[p] = (enc >> 2) & 15;
    } else {
      // Otherwise each partition has a class bit and a 2-bit mode, 3 * parts bits in all. Four of
      // these bits lie in the field at bit 23 and the rest sit below the weights. For example, two
      // partitions need 2 extra bits.
      u32 extra = 3 * parts - 4;
      below_weights -= extra;
      enc |= blk.bits(below_weights, extra) << 6;
      u32 pos = 2;
      // Each partition's mode is (class bit + base - 1) << 2, with its 2 mode bits in the low
      // bits.
      for (u32 p = 0; p < parts; ++p, ++pos) cem[p] = (((enc >> pos) & 1) + base - 1) << 2;
      for (u32 p = 0; p < parts; ++p, pos += 2) cem[p] |= (enc >> pos) & 3;
    }
  }
  u32 plane2_component = 0;
  if (mi.dual) {
    below_weights -= 2;
    // Two bits just below the weights and extra mode bits name the channel the second plane
    // drives.
    plane2_component = blk.bits(below_weights, 2);
  }
  u32 values = 0;
  for (u32 p = 0; p < parts; ++p) values += ((cem[p] >> 2) + 1) * 2;
  // More than 18 values do not fit the standard's limit. With 4 partitions of mode 12, 4 * 8 = 32
  // values are rejected.
  if (values > 18 || below_weights < color_start) return error_block(texels, n);
  const u32 color_bits = below_weights - color_start;
  int range = 20;
  while (range >= 0 && ise_bits(values, range) > color_bits) --range;
  if (range < kQuant6) return error_block(texels, n);

  const Unquant& uq = unquant();
  IseValue iv[18];
  ise_decode(blk, int(color_start), int(values), range, iv);
  int cv[18];
  for (u32 i = 0; i < values; ++i)
    cv[i] = uq.color[range][u32(iv[i].digit) << kRanges[range].bits | iv[i].bits];
  Rgba e0[4], e1[4];
  for (u32 p = 0, at = 0; p < parts; ++p) {
    // `at` steps past this partition's values, so each partition reads its own slice of `cv`.
    if (!decode_endpoints(cem[p], cv + at, e0[p], e1[p])) return error_block(texels, n);
    at += ((cem[p] >> 2) + 1) * 2;
  }

  // Weights, stored bit-reversed from the top of the block.
  Block rev{reverse64(blk.hi), reverse64(blk.lo)};
  IseValue wv[64];
  ise_decode(rev, 0, mi.weight_count, mi.weight_range, wv);
  u8 grid[2][64];
  const u32 wbits = kRanges[mi.weight_range].bits;
  const u32 planes = mi.dual ? 2 : 1;
  const u32 gcount = u32(mi.grid_w) * mi.grid_h;
  for (u32 i = 0; i < gcount; ++i)
    for (u32 pl = 0; pl < planes; ++pl) {
      // Dual-plane weights are interleaved, with plane 0 then plane 1 for each grid point.
      const IseValue& v = wv[i * planes + pl];
      grid[pl][i] = uq.weight[mi.weight_range][u32(v.digit) << wbits | v.bits];
    }

  // 16-bit endpoints: c * 257, or c * 256 + 128 for sRGB. A texel's top 8 bits are
  // ((64 - w) * c0 + w * c1 + 32) >> 14, computed as (base + w * delta) >> 14 on the four
  // channels at once; the result is below 256.
  V4 base[4], delta[4];
  for (u32 p = 0; p < parts; ++p)
    for (int k = 0; k < 4; ++k) {
      const int c0 = srgb ? e0[p].c[k] * 256 + 128 : e0[p].c[k] * 257;
      const int c1 = srgb ? e1[p].c[k] * 256 + 128 : e1[p].c[k] * 257;
      // For example, with linear endpoints 0 and 255, c0 = 0 and c1 = 65535; then w = 32 gives (32
      // + 32 * 65535) >> 14 = 128.
      base[p][k] = c0 * 64 + 32;
      delta[p][k] = c1 - c0;
    }
  auto put = [&](u32 t, V4 v) {
    // Every result is below 256, so narrowing to bytes keeps it whole.
    const B4 b = __builtin_convertvector(v >> 14, B4);
    std::memcpy(texels + t * 4, &b, 4);
  };

  // Every texel's weights first, then its colour.
  const u32 g = (mi.grid_w - 2u) * 11 + (mi.grid_h - 2u);
  const Infill* inf = fp.infill[g].data();
  u8 wt[2][144];
  const u8* w0 = grid[0];
  const u8* w1 = grid[1];
  // An identity grid already has one weight per texel, so w0 and w1 keep pointing at `grid`.
  if (!fp.identity[g] && kAvx2) {
    for (u32 pl = 0; pl < planes; ++pl)
      infill_avx2(grid[pl], gcount, fp.infill_idx[g].data(), fp.infill_w[g].data(), (n + 7) / 8 * 8,
                  wt[pl]);
    w0 = wt[0];
    w1 = wt[1];
  } else if (!fp.identity[g]) {
    for (u32 pl = 0; pl < planes; ++pl) {
      const u8* gp = grid[pl];
      u8* out = wt[pl];
      for (u32 t = 0; t < n; ++t) {
        const Infill& f = inf[t];
        out[t] = u8((gp[f.idx[0]] * f.w[0] + gp[f.idx[1]] * f.w[1] + gp[f.idx[2]] * f.w[2] +
                     gp[f.idx[3]] * f.w[3] + 8) >> 4);
      }
    }
    w0 = wt[0];
    w1 = wt[1];
  }
  // The row of the partition table for this seed: one entry per texel.
  const u8* part = parts > 1 ? &fp.partitions[parts - 2][seed * n] : nullptr;
  if (!mi.dual && !part) {
    for (u32 t = 0; t < n; ++t) put(t, base[0] + int(w0[t]) * delta[0]);
  } else if (!mi.dual) {
    for (u32 t = 0; t < n; ++t) put(t, base[part[t]] + int(w0[t]) * delta[part[t]]);
  } else {
    V4 second = {0, 0, 0, 0};  // 1 on the channel that takes the second plane's weight
    second[plane2_component] = 1;
    for (u32 t = 0; t < n; ++t) {
      const u32 p = part ? part[t] : 0;
      // Every channel takes the plane-0 weight except the one `second` marks, which takes the
      // plane-1 weight.
      const V4 wk = int(w0[t]) + (int(w1[t]) - int(w0[t])) * second;
      put(t, base[p] + wk * delta[p]);
    }
  }
  return true;
}

// Decodes block rows [row0, row1) of an image (row n: block row n % by of layer n / by).
// The footprint is one the decoder takes: the scratch block holds at most 12 x 12 texels.
// Compiled twice, plain and for AVX2: integer arithmetic only, so the output is the same
// either way.
template <bool kAvx2>
[[gnu::always_inline]] inline u64 decode_rows_body(const Footprint& fp, const u8* blocks,
                                                   u32 width, u32 height, u32 bw, u32 bh,
                                                   bool srgb, u8* texels, u64 row0, u64 row1) {
  // Blocks per row and per column, with a partial block at the right or bottom edge counted whole.
  const u64 bx = ceil_div_u64(width, bw), by = ceil_div_u64(height, bh);
  u8 scratch[12 * 12 * 4];
  u64 invalid = 0;
  for (u64 r = row0; r < row1; ++r) {
    const u64 layer = r / by;
    const u32 brow = u32(r % by);
    // Blocks are stored row after row and layer after layer, so block row r starts r * bx * 16
    // bytes in.
    const u8* src = blocks + r * bx * 16;
    // The last block row of a layer may reach past the image; only its rows inside the image are
    // copied.
    const u32 rows = std::min(bh, height - brow * bh);
    for (u32 c = 0; c < bx; ++c, src += 16) {
      if (!decode_block<kAvx2>(fp, src, srgb, scratch)) ++invalid;
      // Likewise, only the columns inside the image are copied for the last block of a row.
      const u32 cols = std::min(bw, width - c * bw);
      for (u32 y = 0; y < rows; ++y) {
        u8* dst = texels + ((layer * height + brow * bh + y) * width + c * bw) * 4;
        std::memcpy(dst, scratch + y * bw * 4, cols * 4);
      }
    }
  }
  return invalid;
}

u64 decode_rows_plain(const Footprint& fp, const u8* blocks, u32 width, u32 height, u32 bw,
                      u32 bh, bool srgb, u8* texels, u64 row0, u64 row1) {
  return decode_rows_body<false>(fp, blocks, width, height, bw, bh, srgb, texels, row0, row1);
}

[[gnu::target("avx2,bmi,bmi2")]] u64 decode_rows_avx2(const Footprint& fp, const u8* blocks, u32 width,
                                             u32 height, u32 bw, u32 bh, bool srgb, u8* texels,
                                             u64 row0, u64 row1) {
  return decode_rows_body<true>(fp, blocks, width, height, bw, bh, srgb, texels, row0, row1);
}

// Chosen on first use, not by a load-time resolver: those run before a sanitizer's
// runtime is up and crash instrumented builds at start.
u64 decode_rows(const Footprint& fp, const u8* blocks, u32 width, u32 height, u32 bw, u32 bh,
                bool srgb, u8* texels, u64 row0, u64 row1) {
  using Rows = u64 (*)(const Footprint&, const u8*, u32, u32, u32, u32, bool, u8*, u64, u64);
  // Picked once per process; every later call goes straight to the chosen function.
  static const Rows s_rows = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") ? decode_rows_avx2
                                                                          : decode_rows_plain;
  }();
  return s_rows(fp, blocks, width, height, bw, bh, srgb, texels, row0, row1);
}

struct Band {
  const Footprint* fp;
  const u8* blocks;
  u32 width, height, bw, bh;
  bool srgb;
  u8* texels;
  u64 row0, row1;
  u64 invalid = 0;
};

// Read once: the query opens a system file each time.
u32 hardware_threads() {
  // Initialised once, even when threads race to the first call.
  static const u32 s_threads = std::thread::hardware_concurrency();
  return s_threads;
}

// Thread entry: decodes one band and stores its invalid-block count in the band for the joining
// thread to add up.
void run_band(void* arg) {
  Band& b = *static_cast<Band*>(arg);
  b.invalid = decode_rows(*b.fp, b.blocks, b.width, b.height, b.bw, b.bh, b.srgb, b.texels,
                          b.row0, b.row1);
}

}  // namespace

// Decodes one block with the plain code path. It returns false for a footprint with no tables, or
// for an invalid block, which is then written in the error colour.
bool astc_decode_block(const u8* block, u32 block_width, u32 block_height, bool srgb,
                       u8* texels) {
  const Footprint* fp = footprint(block_width, block_height);
  if (!fp) return false;
  return decode_block<false>(*fp, block, srgb, texels);
}

// Small images use one band. Larger ones use half the hardware threads, with at least 1 and at
// most 6: 0 to 3 threads give 1, 8 give 4, and 12 or more give 6.
u32 astc_band_count(u64 blocks, u32 hw_threads) {
  if (blocks <= 8191) return 1;
  u32 k = hw_threads >= 12 ? 6 : std::max<u32>(hw_threads, 3) / 2;
  return std::max<u32>(k, 1);
}

// Returns the number of invalid blocks. It returns 0 without writing when a size is zero or the
// footprint has no tables.
u64 astc_decode_image(const u8* blocks, u32 width, u32 height, u32 layers, u32 block_width,
                      u32 block_height, bool srgb, u8* texels) {
  const Footprint* fp = footprint(block_width, block_height);
  if (!width || !height || !layers || !fp) return 0;
  const u64 bx = ceil_div_u64(width, block_width);
  const u64 by = ceil_div_u64(height, block_height);
  const u64 rows = u64(layers) * by;
  const u32 k = astc_band_count(bx * rows, hardware_threads());
  if (k <= 1)
    return decode_rows(*fp, blocks, width, height, block_width, block_height, srgb, texels, 0,
                       rows);
  std::array<Band, 6> bands;
  std::array<plat::ThreadHandle, 6> threads{};
  for (u32 i = 0; i < k; ++i) {
    // Band i covers block rows from astc_band_start(rows, k, i) up to that of i + 1.
    bands[i] = {fp, blocks, width, height, block_width, block_height, srgb, texels,
                astc_band_start(rows, k, i), astc_band_start(rows, k, i + 1)};
    // Band 0 runs on the calling thread; the other bands try for their own threads.
    if (i > 0) threads[i] = plat::start_thread(run_band, &bands[i], 0);
  }
  run_band(&bands[0]);
  u64 invalid = bands[0].invalid;
  for (u32 i = 1; i < k; ++i) {
    if (threads[i])
      plat::join_thread(threads[i]);
    else
      run_band(&bands[i]);  // no thread: decode the band here
    invalid += bands[i].invalid;
  }
  return invalid;
}

// Replaces each level's ASTC data with RGBA8 texels. The level records are updated to match: byte
// offsets aligned to 16, and block counts equal to the texel size.
void decode_astc(u32 nvn_format, std::vector<u8>& linear, std::vector<LinearLevel>& levels,
                 u32 layers, u32 block_width, u32 block_height) {
  static u64 s_textures = 0, s_bytes = 0, s_ns = 0, s_invalid = 0;
  const u64 start = plat::monotonic_ns();
  layers = std::max<u32>(layers, 1);
  std::vector<LinearLevel> out_levels = levels;
  u128 total = 0;
  for (LinearLevel& lv : out_levels) {
    const u128 layer_bytes = u128(lv.width) * lv.height * 4;
    // Each level's space is rounded up to 16 bytes. For example, 5 x 3 texels in one layer take 60
    // bytes, rounded to 64.
    const u128 end = total + (layers * layer_bytes + 15) / 16 * 16;
    // The check runs on the running total, so the whole texture is dropped, with both vectors
    // emptied, as soon as one level would exceed the size limit.
    if (!texture_size_ok(end)) {
      log("nvn/vk: ASTC texture level %ux%u x%u is too large to decode: dropped", lv.width,
          lv.height, layers);
      linear.clear();
      levels.clear();
      return;
    }
    lv.linear_offset = u64(total);
    lv.linear_size = u64(layer_bytes);
    lv.blocks_wide = lv.width;
    lv.blocks_high = lv.height;
    total = end;
  }
  std::vector<u8> out(size_t(total), 0);
  const bool srgb = nvn_format >= 135;
  const bool footprint_ok = astc_footprint_ok(block_width, block_height);
  if (!footprint_ok)
    log("nvn/vk: ASTC block footprint %ux%u not supported: left black", block_width,
        block_height);
  for (size_t i = 0; i < levels.size() && footprint_ok; ++i) {
    const LinearLevel& in = levels[i];
    const LinearLevel& o = out_levels[i];
    const u128 needed = u128(ceil_div_u64(in.width, block_width)) *
                        ceil_div_u64(in.height, block_height) * 16 * layers;
    const u64 have = in.linear_offset < linear.size() ? linear.size() - in.linear_offset : 0;
    // The source must hold both the blocks the level needs and the size its record gives for every
    // layer.
    if (have < std::max(needed, u128(layers) * in.linear_size)) {
      log("nvn/vk: ASTC level %ux%u x%u: %llu bytes needed, %llu untiled: left black", in.width,
          in.height, layers, (unsigned long long)std::min(needed, u128(~u64(0))),
          (unsigned long long)have);
      continue;
    }
    s_invalid += astc_decode_image(linear.data() + in.linear_offset, in.width, in.height, layers,
                                   block_width, block_height, srgb, out.data() + o.linear_offset);
  }
  // The output started zero-filled, so skipped levels read as transparent black.
  linear.swap(out);
  levels.swap(out_levels);
  const u64 ns = plat::monotonic_ns() - start;
  note_astc_decoded(ns);
  const u64 before = s_textures++;
  s_bytes += u64(total);
  s_ns += ns;
  // Logs on the first texture and every 200th after it, with running totals.
  if (before % 200 == 0)
    log("nvn/vk: ASTC decoded on the CPU: %llu textures, %.1f MB, %.0f ms, %llu invalid blocks",
        (unsigned long long)s_textures, double(s_bytes) / 1e6, double(s_ns) / 1e6,
        (unsigned long long)s_invalid);
}

}  // namespace nx::nvn
