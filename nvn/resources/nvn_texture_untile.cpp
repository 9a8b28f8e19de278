// Block-linear layout: GOBs of 64 bytes x 8 rows, stacked into blocks of 2^n GOBs.
#include "nvn/resources/nvn_texture_untile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "nvn/resources/texture_size.h"

namespace nx::nvn {
namespace {

constexpr u32 kGobBytes = 512;

u32 pow2_at_least(u32 v) {
  u32 p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Largest power of two not above v, 1 for 0, at most 32.
u32 pow2_floor_32(u32 v) {
  if (v >= 32) return 32;
  u32 p = 1;
  while (p * 2 <= v) p <<= 1;
  return p;
}

u64 ceil_div(u64 a, u64 b) { return (a + b - 1) / b; }
u64 round_up(u64 a, u64 b) { return ceil_div(a, b) * b; }

// Level alignment in the linear buffer: the smallest multiple of both B and 16.
u64 linear_alignment(u32 bytes_per_block) {
  u64 a = bytes_per_block;
  while (a % 16 != 0) a += bytes_per_block;
  return a;
}

// Where row y (0-7) of a GOB begins, and its four 16-byte pieces from there.
inline u64 row_start(u32 y) { return (y & 1) * 16 + (y >> 1) * 64; }
constexpr u32 kPiece[4] = {0, 32, 256, 288};

// Row y (0-7) of a GOB, as four 16-byte pieces.
inline void copy_gob_row(u8* dst, const u8* gob, u32 y) {
  const u8* src = gob + row_start(y);
  std::memcpy(dst, src + kPiece[0], 16);
  std::memcpy(dst + 16, src + kPiece[1], 16);
  std::memcpy(dst + 32, src + kPiece[2], 16);
  std::memcpy(dst + 48, src + kPiece[3], 16);
}

// All eight rows of a GOB into rows `pitch` bytes apart.
inline void copy_gob(u8* dst, u64 pitch, const u8* gob) {
  for (u32 y = 0; y < 8; ++y) copy_gob_row(dst + y * pitch, gob, y);
}

// Blocks of at least a page, and how many GOBs ahead to prefetch along a GOB row.
constexpr u64 kPrefetchBlockBytes = 4096;
constexpr u64 kPrefetchGobs = 8;

// Every line of a GOB, nine of them when it does not start on a line.
inline void prefetch_gob(const u8* gob) {
  for (u32 line = 0; line < kGobBytes; line += 64) __builtin_prefetch(gob + line);
  __builtin_prefetch(gob + kGobBytes - 1);
}

// Pieces [from, to) of row y of a GOB, with plain stores.
inline void copy_row_pieces(u8* dst, const u8* gob, u32 y, u32 from, u32 to) {
  for (u32 p = from; p < to; ++p) std::memcpy(dst + p * 16, gob + row_start(y) + kPiece[p], 16);
}

// For each of a GOB row's eight destination rows: how many 16-byte pieces come before its
// first 64-byte aligned line, and where that line's four pieces lie from the GOB it starts
// in (its last `lead` pieces in the next GOB, `stride` further).
struct StreamRows {
  u32 lead[8];
  u64 piece[8][4];
};

StreamRows stream_rows(const u8* slice, u64 pitch, u64 stride) {
  StreamRows s;
  for (u32 y = 0; y < 8; ++y) {
    const u64 misaligned = (reinterpret_cast<uintptr_t>(slice) + y * pitch) % 64;
    s.lead[y] = u32((64 - misaligned) % 64 / 16);
    for (u32 i = 0; i < 4; ++i) {
      const u32 q = s.lead[y] + i;
      s.piece[y][i] = row_start(y) + (q < 4 ? kPiece[q] : stride + kPiece[q - 4]);
    }
  }
  return s;
}

// `count` (at least one) GOBs `stride` apart into eight rows `pitch` apart, a GOB at a
// time, writing whole aligned 64-byte lines with streaming stores: a large untiled level
// is not read again before it is handed on, so its lines go to memory without being read
// into the cache first (as a large memcpy does). A line streamed in two parts reaches
// memory as two partial writes, at about half the speed, so where a row does not start on
// a line each of its lines is gathered from the 16-byte pieces of two neighbouring GOBs;
// the part lines at its ends take plain stores. `dst` and `pitch` are multiples of 16.
inline void copy_gob_row_stream(u8* dst, u64 pitch, const u8* gob, u64 stride, u64 count,
                                const StreamRows& s, bool prefetch) {
  for (u32 y = 0; y < 8; ++y) copy_row_pieces(dst + y * pitch, gob, y, 0, s.lead[y]);
  for (u64 k = 0; k + 1 < count; ++k, gob += stride) {
    if (prefetch && k + kPrefetchGobs < count) prefetch_gob(gob + kPrefetchGobs * stride);
    for (u32 y = 0; y < 8; ++y) {
      __m128i* out = reinterpret_cast<__m128i*>(dst + y * pitch + s.lead[y] * 16 + k * 64);
      const u64* at = s.piece[y];
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gob + at[0]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gob + at[1]));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gob + at[2]));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gob + at[3]));
      _mm_stream_si128(out, a);
      _mm_stream_si128(out + 1, b);
      _mm_stream_si128(out + 2, c);
      _mm_stream_si128(out + 3, e);
    }
  }
  for (u32 y = 0; y < 8; ++y)
    copy_row_pieces(dst + y * pitch + (count - 1) * 64, gob, y, s.lead[y], 4);
}

// The first `bytes` (below 64) of row y of a GOB.
inline void copy_gob_row_part(u8* dst, const u8* gob, u32 y, u32 bytes) {
  const u8* src = gob + row_start(y);
  for (u32 p = 0; p < 4 && bytes > 0; ++p) {
    u32 n = std::min<u32>(bytes, 16);
    std::memcpy(dst + p * 16, src + kPiece[p], n);
    bytes -= n;
  }
}

}  // namespace

u32 default_block_height_gobs(u32 height_blocks) {
  return pow2_at_least(std::min<u32>((height_blocks + 7) / 8, 16));
}

u32 mip_block_height_gobs(u32 level_height_blocks, u32 base_block_height) {
  u32 p = pow2_floor_32(base_block_height);
  return std::min(p, pow2_at_least(std::min<u32>((level_height_blocks + 7) / 8, 32)));
}

u64 block_linear_size(u32 width_blocks, u32 height_blocks, u32 depth, u32 bytes_per_block,
                      u32 block_height_gobs, u32 block_depth_gobs) {
  u64 bh = pow2_floor_32(block_height_gobs), bd = pow2_floor_32(block_depth_gobs);
  return round_up(u64(width_blocks) * bytes_per_block * 8, kGobBytes) *
         ceil_div(height_blocks, 8 * bh) * ceil_div(depth, bd) * bh * bd;
}

BlockLinearLayout block_linear_layout(u32 width, u32 height, u32 layers, u32 levels,
                                      u32 block_width, u32 block_height, u32 bytes_per_block,
                                      u32 base_block_height_gobs) {
  BlockLinearLayout out;
  if (!width || !height || !block_width || !block_height || !bytes_per_block) return out;
  // Guest descriptors can hold anything: a 32-bit size has at most 32 levels.
  if (levels > 32) return out;
  layers = std::max<u32>(layers, 1);
  levels = std::max<u32>(levels, 1);
  u32 g = base_block_height_gobs ? pow2_floor_32(base_block_height_gobs)
                                 : default_block_height_gobs(u32(ceil_div(height, block_height)));
  u64 align = linear_alignment(bytes_per_block);
  u64 t = 0, q = 0;
  out.levels.reserve(levels);
  for (u32 i = 0; i < levels; ++i) {
    LinearLevel lv;
    lv.width = std::max<u32>(i < 32 ? width >> i : 0, 1);
    lv.height = std::max<u32>(i < 32 ? height >> i : 0, 1);
    lv.blocks_wide = u32(ceil_div(lv.width, block_width));
    lv.blocks_high = u32(ceil_div(lv.height, block_height));
    lv.block_height = mip_block_height_gobs(lv.blocks_high, g);
    const u128 size = u128(bytes_per_block) * lv.blocks_high * lv.blocks_wide;
    const u128 row_gobs = (u128(lv.blocks_wide) * bytes_per_block * 8 + kGobBytes - 1) / kGobBytes;
    const u128 tiled = row_gobs * kGobBytes * ceil_div(lv.blocks_high, 8 * lv.block_height) *
                       lv.block_height;
    if (!texture_size_ok(size * layers + round_up(t, align)) || !texture_size_ok(tiled + q)) return {};
    lv.linear_offset = round_up(t, align);
    lv.linear_size = u64(size);
    lv.tiled_offset = q;
    out.levels.push_back(lv);
    t = lv.linear_offset + lv.linear_size * layers;
    q += block_linear_size(lv.blocks_wide, lv.blocks_high, 1, bytes_per_block, lv.block_height, 1);
  }
  const u64 stride = round_up(q, u64(g) * kGobBytes);
  if (!texture_size_ok(u128(stride) * layers)) return {};
  out.layers = layers;
  out.layer_stride = stride;
  out.tiled_size = q + u64(layers - 1) * out.layer_stride;
  out.linear_size = t;
  return out;
}

u64 deswizzle_block_linear(const u8* tiled, u8* linear, u32 width_blocks, u32 height_blocks,
                           u32 depth, u32 bytes_per_block, u32 block_height_gobs,
                           u32 block_depth_gobs) {
  if (!tiled || !linear || !width_blocks || !height_blocks || !depth || !bytes_per_block) return 0;
  const u64 bh = pow2_floor_32(block_height_gobs), bd = pow2_floor_32(block_depth_gobs);
  const u64 row = u64(width_blocks) * bytes_per_block;
  const u64 full = row / 64, rest = row % 64;
  const u64 bs = bh * bd * kGobBytes;
  const u64 gx = ceil_div(row, 64);
  const u64 gob_rows = ceil_div(height_blocks, 8);
  const u64 block_rows = ceil_div(height_blocks, 8 * bh);
  const u64 slice_bytes = row * height_blocks;
  // From kUntileStreamBytes on, past what a core's caches keep, reading the destination's
  // lines in before writing them costs more than keeping them cached saves (a 16 MiB slice
  // untiles in half the time streamed; at 4 MiB the two are even). Below it the lines stay
  // cached for the upload that reads them next.
  const bool stream = slice_bytes >= kUntileStreamBytes && full > 0 && row % 16 == 0 &&
                      reinterpret_cast<uintptr_t>(linear) % 16 == 0;
  for (u64 z = 0; z < depth; ++z) {
    u8* slice = linear + z * slice_bytes;
    // Eight rows are a multiple of 64 bytes apart, so every GOB row's rows start as the
    // slice's first eight do.
    const StreamRows lines = stream ? stream_rows(slice, row, bs) : StreamRows{};
    for (u64 gy = 0; gy < gob_rows; ++gy) {
      const u8* start = tiled + ((z / bd) * block_rows + gy / bh) * gx * bs +
                        ((z % bd) * bh + gy % bh) * kGobBytes;
      const u32 rows = u32(std::min<u64>(8, height_blocks - gy * 8));
      u8* dst = slice + gy * 8 * row;
      // One whole GOB at a time: its 512 bytes are read in order, and the eight
      // destination rows it feeds are each written front to back.
      const u8* gob = start;
      u8* d = dst;
      // GOBs a block apart lie in different pages, where the hardware finds no stream to
      // prefetch: ask for the GOB some blocks ahead.
      const bool prefetch = bs >= kPrefetchBlockBytes;
      if (rows == 8 && stream) {
        copy_gob_row_stream(dst, row, start, bs, full, lines, prefetch);
      } else if (rows == 8 && prefetch) {
        for (u64 k = 0; k < full; ++k, gob += bs, d += 64) {
          if (k + kPrefetchGobs < full) prefetch_gob(gob + kPrefetchGobs * bs);
          copy_gob(d, row, gob);
        }
      } else if (rows == 8) {
        for (u64 k = 0; k < full; ++k, gob += bs, d += 64) copy_gob(d, row, gob);
      } else {
        for (u64 k = 0; k < full; ++k, gob += bs, d += 64)
          for (u32 y = 0; y < rows; ++y) copy_gob_row(d + y * row, gob, y);
      }
      if (rest) {
        const u8* gob = start + full * bs;
        for (u32 y = 0; y < rows; ++y)
          copy_gob_row_part(dst + full * 64 + y * row, gob, y, u32(rest));
      }
    }
  }
  // Streamed lines are made visible before another thread may read the level.
  if (stream) _mm_sfence();
  return slice_bytes;
}

void deswizzle_level(const u8* data, u64 held, const BlockLinearLayout& layout, u32 level, u32 layer,
                     u8* linear, u32 bytes_per_block, std::vector<u8>& spare) {
  const LinearLevel& lv = layout.levels[level];
  const u64 from = layer * layout.layer_stride + lv.tiled_offset;
  // Every GOB of the level: the bytes the untiling may read.
  const u64 tiled = block_linear_size(lv.blocks_wide, lv.blocks_high, 1, bytes_per_block, lv.block_height, 1);
  const u8* source = data + from;
  if (held < from + tiled) {
    if (held <= from) {
      std::memset(linear, 0, lv.linear_size);
      return;
    }
    spare.assign(tiled, 0);
    std::memcpy(spare.data(), source, held - from);
    source = spare.data();
  }
  deswizzle_block_linear(source, linear, lv.blocks_wide, lv.blocks_high, 1, bytes_per_block, lv.block_height, 1);
}

std::vector<LinearLevel> deswizzle_texture(const u8* data, u64 size, u32 width, u32 height,
                                           u32 layers, u32 levels, u32 block_width,
                                           u32 block_height, u32 bytes_per_block,
                                           std::vector<u8>& linear, u32 base_block_height_gobs,
                                           u64 held) {
  BlockLinearLayout layout = block_linear_layout(width, height, layers, levels, block_width,
                                                 block_height, bytes_per_block,
                                                 base_block_height_gobs);
  if (!data || layout.levels.empty() || size < layout.tiled_size) return {};
  linear.resize(layout.linear_size);
  std::vector<u8> spare;
  for (u32 i = 0; i < layout.levels.size(); ++i) {
    const LinearLevel& lv = layout.levels[i];
    for (u32 l = 0; l < layout.layers; ++l)
      deswizzle_level(data, std::min(held, size), layout, i, l, linear.data() + lv.linear_offset + l * lv.linear_size,
                      bytes_per_block, spare);
  }
  return layout.levels;
}

}  // namespace nx::nvn
