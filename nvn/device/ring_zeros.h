// Which 256-byte granules of the upload ring may hold bytes other than zero, so that an
// upload whose tail must read zero (a uniform block shorter than the range it is bound
// with) clears only the granules an earlier upload wrote instead of its whole tail.
#pragma once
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
    // A small block with bytes of its own in one granule (most uniform blocks): its tail
    // is cleared when the granule may hold old bytes, and the granule stays marked.
    const u64 g = offset / kGranule;
    if (head && size <= kGranule && (offset + size - 1) / kGranule == g && g < granules_) {
      if (head < size && marked(g)) std::memset(base + offset + head, 0, size - head);
      bits_[g >> 6] |= 1ull << (g & 63);
      return;
    }
    zero_tail_spans(base, offset, head, size);
  }

 private:
  void zero_tail_spans(u8* base, u64 offset, u64 head, u64 size);
  bool marked(u64 g) const { return bits_[g >> 6] >> (g & 63) & 1; }
  std::vector<u64> bits_;
  u64 granules_ = 0;
};

}  // namespace nx::nvn
