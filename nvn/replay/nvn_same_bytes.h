// Equality of a small fixed-size run of bytes in line. The library's memcmp is a call
// and a dispatch for what is a few 16-byte compares; the hot replay checks (remembered
// keys, bound state) compare a few dozen bytes on every draw.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "runtime/types.h"

namespace nx::nvn {

// The bits that differ between a word of each side.
template <typename T>
[[gnu::always_inline]] inline u64 word_diff(const u8* x, const u8* y) {
  T p, q;
  std::memcpy(&p, x, sizeof p);
  std::memcpy(&q, y, sizeof q);
  return u64(p ^ q);
}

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
    rest |= word_diff<u64>(x + i, y + i);
    i += 8;
  }
  if constexpr (N % 8 >= 4) {
    rest |= word_diff<u32>(x + i, y + i);
    i += 4;
  }
  for (; i < N; ++i) rest |= word_diff<u8>(x + i, y + i);
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xffff;
}

}  // namespace nx::nvn
