// The display's vertical-blank ticks, as present pacing waits on them.
#pragma once
#include "runtime/types.h"

namespace nx {

// Starts the "vsync" thread if needed, then blocks until the tick count reaches
// `target`; returns the count it saw (at least target).
u64 vsync_wait(u64 target);

namespace vi {
// Pure step of the vsync thread's timer path: the next deadline after `deadline`,
// and how long to sleep from `now` (0: tick at once, the deadline is behind).
struct TimerStep {
  u64 deadline;
  s64 sleep_ns;
};
TimerStep timer_step(u64 deadline, u64 now);
constexpr u64 kPeriodNs = 16'666'667;
}  // namespace vi

}  // namespace nx
