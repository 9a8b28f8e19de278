// Byte sizes of guest textures. Sizes, layer counts and block footprints come from guest
// descriptors, so they are computed in 128 bits and refused from 2^62 bytes on: no
// product or sum can wrap, and no real storage is that large.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

using u128 = unsigned __int128;
constexpr u128 kTextureSizeLimit = u128(1) << 62;

inline bool texture_size_ok(u128 bytes) { return bytes < kTextureSizeLimit; }
inline u64 ceil_div_u64(u64 a, u64 b) { return a / b + (a % b != 0); }

}  // namespace nx::nvn
