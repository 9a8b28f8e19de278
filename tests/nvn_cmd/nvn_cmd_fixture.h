// Calls of the command-buffer entry points as the guest makes them, and guest blocks
// standing for command buffers and memory.
#pragma once
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "nvn/front/nvn_cmd.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"
#include "runtime/memory.h"

namespace nvn_cmd_test {

using nx::u64;

inline u64 call(const char* name, std::initializer_list<u64> args = {}, std::initializer_list<float> floats = {}) {
  auto cpu = std::make_unique<nx::CPU>();
  std::memset(cpu.get(), 0, sizeof(nx::CPU));
  int k = 0;
  for (u64 a : args) cpu->x[k++] = a;
  k = 0;
  for (float f : floats) std::memcpy(&cpu->v[k++], &f, sizeof f);
  nx::HostFn fn = nx::hle_lookup(name);
  if (!fn) return ~0ull;
  fn(*cpu);
  return cpu->x[0];
}

// Marks host bytes as guest memory in the region map: the entry points read only arrays
// that lie in guest memory.
inline u64 as_guest(const void* bytes, u64 size) {
  const u64 address = reinterpret_cast<u64>(bytes);
  nx::vm_set(address, size, nx::kMemNormal, nx::kPermR | nx::kPermW);
  return address;
}
template <class T>
u64 guest(T& array) {
  return as_guest(&array, sizeof array);
}

// A fresh block of guest memory (host and guest addresses are the same), kept for the
// life of the process.
inline u64 block(u64 size) {
  static std::vector<std::unique_ptr<u64[]>> blocks;
  blocks.emplace_back(new u64[(size + 7) / 8]());
  return as_guest(blocks.back().get(), size);
}

inline u64 new_command_buffer() {
  u64 cb = block(256);
  call("nvnCommandBufferInitialize", {cb, 0});
  return cb;
}

}  // namespace nvn_cmd_test
