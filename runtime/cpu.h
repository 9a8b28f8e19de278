// The register file of one guest thread, laid out as the recompiled code expects.
#pragma once
#include <cstddef>

#include "runtime/types.h"

namespace nx {

struct alignas(16) V128 {
  u64 lo;
  u64 hi;
};

struct CPU {
  u64 x[31];     // x0..x30 (x30 is the link register)
  u64 sp;        // 248
  V128 v[32];    // 256: low 8 bytes hold d<n>, low 4 bytes s<n>
  u8 flags[24];  // 768: owned by recompiled code; the runtime never reads it
  u64 tpidr;     // 792: thread-local block pointer (user thread pointer)
  u64 tpidrro;   // 800: thread-local page pointer; the page starts with the IPC buffer
  u64 exclusive; // 808: owned by recompiled code, all ones when the thread is made
  u8 extra[16];  // 816: owned by recompiled code, zero at creation
};

static_assert(sizeof(CPU) == 832);
static_assert(offsetof(CPU, x) == 0);
static_assert(offsetof(CPU, sp) == 248);
static_assert(offsetof(CPU, v) == 256);
static_assert(offsetof(CPU, flags) == 768);
static_assert(offsetof(CPU, tpidr) == 792);
static_assert(offsetof(CPU, tpidrro) == 800);
static_assert(offsetof(CPU, exclusive) == 808);
static_assert(offsetof(CPU, extra) == 816);

// Every host function the guest can reach.
using HostFn = void (*)(CPU&);

}  // namespace nx
