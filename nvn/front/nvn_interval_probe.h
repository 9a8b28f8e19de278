// The game-specific probe at the present-interval setter: it lifts or forces the game's
// interval limits by the frame cap, optionally holds 60 fps below a 60 cap (the
// governor), and measures the game's main-thread frame time.
#pragma once
#include "game/guest_sites.h"
#include "runtime/cpu.h"
#include "runtime/types.h"

namespace nx::nvn {

// The governor's state between calls.
struct Governor {
  u64 last = 0, n = 0;
  u64 game_until = 0, warm_until = 0, frames = 0, slow = 0;
  s32 bad_windows = 0, held_windows = 0;
  u64 backoff = 600;
  // 1: hold 60 fps; 0: leave the game its choice.
  int step(u64 now_ns);
};

// The probe's state between calls.
struct ProbeState {
  u32 game_max = 0;
  s32 applied_cap = 60;
  s32 hitches = 0;
  u64 cpu_prev = 0;
  long faults_prev[2] = {};
  long switches_prev[2] = {};
  u64 bins[5] = {};
  u64 frames = 0;
  Governor governor;
};

// Whether the call on `cpu` comes from one of the sites with a record pointer in x19.
bool probe_applies(const CPU& cpu, const game::IntervalProbeSites& sites);
// How many bytes from the record's start the probe reads and writes.
u64 probe_record_size(const game::IntervalProbeSites& sites);
// The probe's steps on the record at `record`; may lower or raise `interval`.
void frame_time_probe(ProbeState& state, const game::IntervalProbeSites& sites, u64 record, s64& interval);
// The frame-time histogram bin of a frame of `ms`.
int frame_time_bin(double ms);

}  // namespace nx::nvn
