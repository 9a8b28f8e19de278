// Which 256-byte granules of the upload ring may hold bytes other than zero, so that an
// upload whose tail must read zero (a uniform block shorter than the range it is bound
// with) clears only the granules an earlier upload wrote instead of its whole tail.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

class RingZeros {
 public:
  static constexpr u64 kGranule = 256;

  // A ring of `bytes`, every granule taken as written.
  void reset(u64 bytes);
  // [offset, offset + size) may be written by whoever was given it.
  void mark(u64 offset, u64 size);
  // Makes bytes [offset + head, offset + size) of the ring at `base` zero, writing only
  // granules marked, and marks the head [offset, offset + head) for its writer.
  void zero_tail(u8* base, u64 offset, u64 head, u64 size) {
    // A small block with bytes of its own in one granule (most uniform blocks).
    const u64 g = offset / kGranule;
    if (head && size <= kGranule && (offset + size - 1) / kGranule == g && g < granules_)
      return granule_tail(base, offset, head, size);
    zero_tail_spans(base, offset, head, size);
  }
  // zero_tail for a block with bytes of its own (head > 0) that lies in one granule,
  // inside the tracked ring: its tail is cleared when the granule may hold old bytes,
  // and the granule stays marked.
  void granule_tail(u8* base, u64 offset, u64 head, u64 size) {
    const u64 g = offset / kGranule;
    u64& word = bits_[g >> 6];
    const u64 bit = 1ull << (g & 63);
    if (head < size && (word & bit)) std::memset(base + offset + head, 0, size - head);
    word |= bit;
  }

 private:
  void zero_tail_spans(u8* base, u64 offset, u64 head, u64 size);
  bool marked(u64 g) const { return bits_[g >> 6] >> (g & 63) & 1; }
  std::vector<u64> bits_;
  u64 granules_ = 0;
};

// A position's place in the ring: a mask for the power-of-two rings the device makes,
// sparing a division on every upload.
inline u64 ring_offset(u64 position, u64 ring_size) {
  return (ring_size & (ring_size - 1)) == 0 ? position & (ring_size - 1) : position % ring_size;
}

// Copies 16 to kGranule bytes as 16-byte moves, two a step, the last move ending at the
// last byte (it may overlap the one before): never reads past `length`.
inline void copy_small(u8* to, const u8* source, u64 length) {
  u64 i = 0;
  for (; i + 32 < length; i += 32) {
    __builtin_memcpy(to + i, source + i, 16);
    __builtin_memcpy(to + i + 16, source + i + 16, 16);
  }
  if (i + 16 < length) __builtin_memcpy(to + i, source + i, 16);
  __builtin_memcpy(to + length - 16, source + length - 16, 16);
}

// Where `size` bytes at `alignment` start from position `head` (counted over laps) of a
// ring of `ring_size` bytes, never straddling the ring's end.
inline u64 ring_start(u64 head, u64 size, u64 alignment, u64 ring_size) {
  const u64 start = alignment > 1 ? (head + alignment - 1) & ~(alignment - 1) : head;
  const u64 at = ring_offset(start, ring_size);
  return at + size > ring_size ? start - at + ring_size : start;
}

// A small block (at most a granule, `length` of its bytes from `source`) put at `offset`
// of the ring at `base`: its tail cleared where `zeros` says it may hold old bytes, then
// its bytes copied (from 16 on as 16-byte moves, never reading past them). With
// `kInGranule` the caller knows the block has bytes (length > 0) and lies in one granule.
template <bool kInGranule>
[[gnu::always_inline]] inline void put_block(u8* base, RingZeros& zeros, u64 offset, const u8* source, u64 length,
                                             u64 size) {
  if constexpr (kInGranule) zeros.granule_tail(base, offset, length, size);
  else zeros.zero_tail(base, offset, length, size);
  u8* to = base + offset;
  if (length < 16) {
    if (length) std::memcpy(to, source, length);
  } else {
    copy_small(to, source, length);
  }
}

// A small block (at most a granule) put in the ring at `base` in one step: placed at the
// ring's `head`, then put_block. False, having changed nothing, when the place is not
// free without retiring anything (past `tail`, the oldest position still in use, plus a
// lap) or the block is not small: the caller goes the long way.
inline bool ring_block(u8* base, u64 ring_size, u64& head, u64 tail, RingZeros& zeros, const u8* source, u64 length,
                       u64 size, u64 alignment, u64& offset) {
  if (size > RingZeros::kGranule || alignment > RingZeros::kGranule || !ring_size) return false;
  const u64 start = ring_start(head, size, alignment, ring_size);
  if (start + size > tail + ring_size) return false;
  head = start + size;
  offset = ring_offset(start, ring_size);
  put_block<false>(base, zeros, offset, source, std::min(length, size), size);
  return true;
}

// ring_block's common case, in fewer steps: a block of 1 to kGranule bytes (`length` of
// them from `source`, at most `size`) at a granule's alignment, in a ring whose size is
// a power of two (`mask` one less) and a multiple of the granule, so the block never
// straddles the ring's end nor a granule. False, having changed nothing, when its place
// is not free without retiring anything.
inline bool ring_granule_block(u8* base, u64 mask, u64& head, u64 tail, RingZeros& zeros, const u8* source,
                               u64 length, u64 size, u64& offset) {
  const u64 start = (head + RingZeros::kGranule - 1) & ~(RingZeros::kGranule - 1);
  if (start + size > tail + mask + 1) return false;
  head = start + size;
  offset = start & mask;
  put_block<true>(base, zeros, offset, source, length, size);
  return true;
}

}  // namespace nx::nvn
