// The guest's longjmp as a host exception. The game library's recompiled setjmp
// frames catch it, so its type must be the same on both sides of the library
// boundary: default visibility keeps one type identity for both.
#pragma once
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx {

struct __attribute__((visibility("default"))) LongJmp {
  u64 buffer;  // guest address of the jump buffer (x0)
  u32 value;   // the value setjmp returns there (w1)
};

// The replaced "longjmp" and "_longjmp": throws LongJmp{x0, w1}; never returns.
[[noreturn]] void long_jmp(CPU& cpu);

}  // namespace nx
