// Ultrawide camera rewrites, driven by the guest's presents: a background thread finds
// the game's perspective camera records in the guest heap, and every present writes the
// widened aspect into those that hold 16:9.
#pragma once
#include <cstddef>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// Called once per guest present with the new present count (which it ignores).
void uw_cameras(u64 present_number);

// The camera test over host-addressable memory: every 4-aligned p from `first` while
// p + 4 <= `limit` whose words at p - 8, p - 4 are 1000.0 and pi/4 and whose word at p
// is 16/9 or `target_bits`; each p is appended to `out`. The caller keeps
// [first - 8, limit) readable.
void find_cameras(u64 first, u64 limit, u32 target_bits, std::vector<u64>& out);

// One scan of the guest heap, as the scan thread runs it (napping 2 ms per 64 MiB when
// `known` cameras are 16 or more); replaces the camera list and returns its length.
size_t scan_cameras(size_t known);

}  // namespace nx::nvn
