// Calls with integer and float arguments, as recompiled code passes them.
#include <cstdlib>
#include <cstring>

#include "tests/gamelib/lib/guest.h"

namespace guest {

u64 call_with(CPU& cpu, u64 target, std::initializer_list<u64> ints, std::initializer_list<float> floats) {
  if (ints.size() > 8 || floats.size() > 3) std::abort();
  unsigned i = 0;
  for (u64 v : ints) cpu.x[i++] = v;
  i = 0;
  for (float f : floats) {
    cpu.v[i] = {};
    std::memcpy(&cpu.v[i++], &f, sizeof f);
  }
  call(cpu, target);
  return cpu.x[0];
}

u64 call_with_stack(CPU& cpu, u64 target, std::initializer_list<u64> ints, std::initializer_list<u64> stack) {
  // Arguments go to the stack only once the eight registers are taken.
  if (ints.size() != 8 || stack.size() > 16) std::abort();
  const u64 saved = cpu.sp;
  cpu.sp = (saved - 8 * stack.size()) & ~u64(15);  // the stack pointer stays 16-byte aligned
  u64* slot = reinterpret_cast<u64*>(cpu.sp);
  for (u64 v : stack) *slot++ = v;
  call_with(cpu, target, ints);
  cpu.sp = saved;
  return cpu.x[0];
}

float float_arg(const CPU& cpu, unsigned index) {
  float f;
  std::memcpy(&f, &cpu.v[index], sizeof f);
  return f;
}

float float_result(const CPU& cpu) { return float_arg(cpu, 0); }

void set_float_result(CPU& cpu, float value) {
  cpu.v[0] = {};
  std::memcpy(&cpu.v[0], &value, sizeof value);
}

}  // namespace guest
