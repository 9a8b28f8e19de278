// Equality of a small fixed-size run of bytes in line. The library's memcmp is a call
// and a dispatch for what is a few 16-byte compares; the hot replay checks (remembered
// keys, bound state) compare a few dozen bytes on every draw.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "runtime/types.h"

namespace nx::nvn {

template <size_t N>
[[gnu::always_inline]] inline bool same_bytes(const void* a, const void* b) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  __m128i diff = _mm_setzero_si128();
  size_t i = 0;
#pragma GCC unroll 16
  for (; i + 16 <= N; i += 16)
    diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i))));
  u64 rest = 0;
  if constexpr (N % 16 >= 8) {
    u64 p, q;
    std::memcpy(&p, x + i, 8);
    std::memcpy(&q, y + i, 8);
    rest |= p ^ q;
    i += 8;
  }
  if constexpr (N % 8 >= 4) {
    u32 p, q;
    std::memcpy(&p, x + i, 4);
    std::memcpy(&q, y + i, 4);
    rest |= p ^ q;
    i += 4;
  }
  for (; i < N; ++i) rest |= u64(x[i] ^ y[i]);
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xffff;
}

}  // namespace nx::nvn
