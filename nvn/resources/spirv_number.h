// Strict digit parsing for binding names and resource records: no sign, no spaces, and a
// value that does not fit a non-negative i32 is rejected rather than wrapped.
#pragma once
#include <string_view>

#include "runtime/types.h"

namespace nx::nvn {

inline bool parse_digits(std::string_view digits, int base, s32& out) {
  if (digits.empty()) return false;
  u64 v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
    v = v * u64(base) + u64(d);
    if (v > 0x7FFFFFFFull) return false;
  }
  out = s32(v);
  return true;
}

}  // namespace nx::nvn
