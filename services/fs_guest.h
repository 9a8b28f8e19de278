// Guest memory as the file-system functions touch it: guest addresses are host
// addresses; a null pointer reads as the empty string and takes no write.
#pragma once
#include <cstring>
#include <string>

#include "runtime/types.h"

namespace nx::fsg {

inline std::string text(u64 address) {
  return address ? std::string(reinterpret_cast<const char*>(address)) : std::string();
}

template <class T>
inline void store(u64 address, T value) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

}  // namespace nx::fsg
