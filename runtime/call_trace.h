// Developer tracing of the game's per-frame callbacks (NX_TRACE_FRAME_CALLBACKS).
#pragma once
#include <cstddef>

#include "game/guest_sites.h"
#include "runtime/cpu.h"

namespace nx {

struct FrameSites {
  const game::CallSite* callbacks;
  size_t callback_count;
  const u64* children;
  size_t child_count;
};

// NX_TRACE_FRAME_CALLBACKS: set, not empty and not starting with '0'; read once.
bool frame_callback_trace_on();

// Looks at one call before dispatch. Returns true when it ran the call itself (a
// timed call from a callback site into recompiled code).
bool trace_frame_call(CPU& cpu, u64 target, u64 main_base, const FrameSites& sites);

// The same with the supported game's sites and the loaded main module.
bool trace_frame_call(CPU& cpu, u64 target);

}  // namespace nx
