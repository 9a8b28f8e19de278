#include "nvn/device/ring_zeros.h"

#include <algorithm>
#include <cstring>

namespace nx::nvn {

void RingZeros::reset(u64 bytes) {
  granules_ = (bytes + kGranule - 1) / kGranule;
  bits_.assign((granules_ + 63) / 64, ~0ull);
}

void RingZeros::mark(u64 offset, u64 size) {
  if (!size || offset >= granules_ * kGranule) return;
  const u64 first = offset / kGranule, last = std::min((offset + size - 1) / kGranule, granules_ - 1);
  for (u64 g = first; g <= last;) {
    // Whole words at once where the range covers them.
    if ((g & 63) == 0 && g + 63 <= last) {
      bits_[g >> 6] = ~0ull;
      g += 64;
    } else {
      bits_[g >> 6] |= 1ull << (g & 63);
      g += 1;
    }
  }
}

void RingZeros::zero_tail_spans(u8* base, u64 offset, u64 head, u64 size) {
  const u64 end = offset + size;
  // Outside what is tracked (never for the ring's own allocations): clear it all.
  if (head >= size || end > granules_ * kGranule) {
    if (head < size) std::memset(base + offset + head, 0, size - head);
    mark(offset, head);
    return;
  }
  u64 at = offset + head;
  // A granule the head shares: its tail bytes, when it may hold old ones.
  if (at % kGranule) {
    const u64 g = at / kGranule, stop = std::min(end, (g + 1) * kGranule);
    if (marked(g)) std::memset(base + at, 0, stop - at);
    at = stop;
  }
  // Whole granules: cleared and unmarked, a word of marks at a time (most are unmarked:
  // a block's long tail was cleared the last time round).
  const u64 whole_end = end / kGranule;
  for (u64 g = at / kGranule; g < whole_end;) {
    const u64 lo = g & 63, hi = std::min<u64>(64, lo + (whole_end - g));
    const u64 mask = (hi == 64 ? ~0ull : (1ull << hi) - 1) & ~((1ull << lo) - 1);
    u64& word = bits_[g >> 6];
    for (u64 m = word & mask; m; m &= m - 1)
      std::memset(base + ((g & ~63ull) + u64(__builtin_ctzll(m))) * kGranule, 0, kGranule);
    word &= ~mask;
    g = (g & ~63ull) + 64;
  }
  at = std::max(at, whole_end * kGranule);
  // A last part granule keeps its mark: bytes past the end may be someone else's.
  if (at < end && marked(at / kGranule)) std::memset(base + at, 0, end - at);
  mark(offset, head);
}

}  // namespace nx::nvn
