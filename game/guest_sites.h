// Places in the supported game's own code that developer switches of the runtime
// look at. They belong to the game's two supported versions; an entry with offset 0
// is not known for this build and never matches.
#pragma once
#include "runtime/types.h"

namespace nx::game {

// Where a version of the main module keeps its 16:9 aspect constant: the float at
// offset, recognised by the 32-bit words just before and after it and by the image
// being at least min_length bytes long.
struct AspectSite {
  u64 offset;
  u32 before;
  u32 after;
  u64 min_length;
};

inline constexpr AspectSite kTerrainAspectSites[2] = {
    {0, 0, 0, 0},  // version 1.0.0
    {0, 0, 0, 0},  // version 1.2.1
};

// Return addresses in the main module around the game's per-frame callbacks, for
// NX_TRACE_FRAME_CALLBACKS: six named callback sites and the calls they make.
struct CallSite {
  u64 offset;
  const char* name;
};

inline constexpr CallSite kFrameCallbackSites[6] = {
    {0, "vtable+0xe8"},  {0, "vtable+0xf0"},  {0, "vtable+0x70"},
    {0, "vtable+0x110"}, {0, "vtable+0x118"}, {0, "governor-value"},
};
inline constexpr u64 kFrameChildSites[29] = {};

// The main-module offset of the game's widescreen aspect routine, which the stack
// trace hook reports in its own form.
inline constexpr u64 kWidescreenAspectOffset = 0;

// The game's present-interval calls from its main loop and the frame-pacing record its
// x19 points to there: main-module offsets of the two call sites' return addresses, and
// the record's field offsets (u32 maximum interval, two u32 interval limits, u64 last
// frame's duration in 19.2 MHz ticks).
struct IntervalProbeSites {
  u64 call_sites[2];
  u64 max_interval;
  u64 limits[2];
  u64 frame_ticks;
};

inline constexpr IntervalProbeSites kIntervalProbe = {{0, 0}, 0, {0, 0}, 0};

}  // namespace nx::game
