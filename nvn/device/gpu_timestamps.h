// Differences of GPU timestamps: a queue family's timestamps have only so many valid
// bits and wrap there, so a difference is taken modulo that width.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// `to - from` in the low `valid_bits` bits (0 when there are none).
inline u64 timestamp_ticks(u64 from, u64 to, u32 valid_bits) {
  if (valid_bits == 0) return 0;
  const u64 mask = valid_bits >= 64 ? ~0ull : (1ull << valid_bits) - 1;
  return (to - from) & mask;
}

// timestampValidBits of the device's queue family, read once (0: no timestamps).
u32 timestamp_valid_bits();

}  // namespace nx::nvn
