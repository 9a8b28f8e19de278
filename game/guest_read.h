// Reading guest objects the game adaptation follows: every word and string is checked
// readable first, so a stale or hostile pointer reads as "absent".
#pragma once
#include <cstring>

#include "runtime/memory.h"
#include "runtime/types.h"

namespace nx::game {

inline bool read_u64(u64 addr, u64& out) {
  if (addr == 0 || !guest_readable(addr, 8)) return false;
  std::memcpy(&out, reinterpret_cast<const void*>(addr), 8);
  return true;
}

// The NUL-terminated guest string at addr equals `text` (never an empty one).
inline bool guest_string_is(u64 addr, const char* text) {
  if (addr == 0 || !text || !*text) return false;
  const u64 n = std::strlen(text) + 1;
  return guest_readable(addr, n) && std::memcmp(reinterpret_cast<const void*>(addr), text, n) == 0;
}

}  // namespace nx::game
