// The real-time frame step: on every present, the simulation step the game reads from
// its frame-step page follows the measured frame time, smoothed over five presents,
// snapped to the frame cap's period when within 6 % of it, and never above 1/15 s.
#pragma once
#include "runtime/types.h"

namespace nx::game {

// NX_REALTIME_FRAME_STEP does not start with '0' (read once).
bool realtime_frame_step();

// The frame step over one page (0: none, and every present does nothing).
class FrameStep {
 public:
  explicit FrameStep(u64 page) : page_(page) {}
  // One present at `now_ns` (monotonic) with the window's present interval.
  void present(u64 now_ns, int interval);

 private:
  u64 page_;
  u64 previous_ns_ = 0;
  double samples_[5] = {};
  u32 sample_count_ = 0;
  u32 sample_next_ = 0;
  double prev_seconds_ = 1.0 / 60.0;
  u64 report_ns_ = 0;
  u64 report_frames_ = 0;
  double report_seconds_ = 0, report_game_seconds_ = 0;
  double speed_elapsed_ = 0, speed_simulated_ = 0;
};

// After start-up, with the main module's page (0: none): the page's first step and
// aspect, a game speed of 100 %, and a line either way.
void init_frame_step(u64 page);

}  // namespace nx::game
