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

void RingZeros::zero_tail(u8* base, u64 offset, u64 head, u64 size) {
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
  // Whole granules: cleared and unmarked. Runs of unmarked words are skipped whole.
  for (; at + kGranule <= end;) {
    const u64 g = at / kGranule;
    if ((g & 63) == 0 && bits_[g >> 6] == 0 && at + 64 * kGranule <= end) {
      at += 64 * kGranule;
      continue;
    }
    if (marked(g)) {
      std::memset(base + at, 0, kGranule);
      clear(g);
    }
    at += kGranule;
  }
  // A last part granule keeps its mark: bytes past the end may be someone else's.
  if (at < end && marked(at / kGranule)) std::memset(base + at, 0, end - at);
  mark(offset, head);
}

}  // namespace nx::nvn
