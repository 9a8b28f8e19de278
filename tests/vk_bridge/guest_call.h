// Calling a bridge wrapper as the guest does: by its registered name, arguments in x0 up.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "runtime/cpu.h"
#include "runtime/hle.h"

namespace nx::test {

template <typename T>
u64 a(T* p) {
  return reinterpret_cast<u64>(p);
}

// The wrapper's x0 after the call.
inline u64 guest(const char* name, std::initializer_list<u64> args) {
  CPU cpu{};
  unsigned i = 0;
  for (u64 v : args) cpu.x[i++] = v;
  HostFn fn = hle_lookup(name);
  EXPECT_NE(fn, nullptr) << name;
  if (fn) fn(cpu);
  return cpu.x[0];
}

}  // namespace nx::test
