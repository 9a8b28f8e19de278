// Present pacing: deadline pacing above 60 fps, vertical-blank pacing at or below it.
#pragma once
#include <atomic>

#include "runtime/types.h"

namespace nx::nvn {

// The present interval last set on any window; read by the pacer.
extern std::atomic<s32> g_present_interval;

// Paces one present; returns the nanoseconds it waited (0 when it did not wait).
// Safe from any thread: presents paced on a guest thread and on the replay thread take
// turns.
u64 pace_present_now();

namespace pacing {

// One step of deadline pacing: `next` is the schedule's next deadline (0 = not anchored).
// Returns the deadline to wait for, or 0 when the present goes at once (anchoring, or
// re-anchoring after running more than a quarter period late).
u64 deadline_step(u64& next, u64 now, u64 period);

// The vertical-blank regime's running figures between two reports.
struct VsyncStats {
  u64 last_ns = 0, worst = 0, presents = 0, at2 = 0, late = 0;
};
// Notes one present that finished waiting at `t` with interval `iv`; true when it is
// a 600th present and the report is due.
bool note_vsync_present(VsyncStats& s, u64 t, s32 iv);

}  // namespace pacing
}  // namespace nx::nvn
