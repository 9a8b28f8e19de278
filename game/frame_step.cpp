#include "game/frame_step.h"

#include <algorithm>
#include <cmath>

#include "game/frame_step_page.h"
#include "game/wide_aspect.h"
#include "nvn/front/frame_cap.h"
#include "platform/os/plat.h"
#include "platform/os/settings/pc_settings.h"
#include "runtime/log.h"

namespace nx::game {

namespace {
using ull = unsigned long long;
}  // namespace

bool realtime_frame_step() {
  static const bool on = [] {
    const std::optional<std::string> v = plat::env("NX_REALTIME_FRAME_STEP");
    return !(v && !v->empty() && (*v)[0] == '0');
  }();
  return on;
}

void init_frame_step(u64 page) {
  if (page == 0) {
    log("orbel: real-time frame step page was not reserved; retaining the game's original frame timing");
    return;
  }
  write_step(page, 1.0f, float(1.0 / 60.0));
  update_wide_aspect(page);
  plat::overlay_game_speed(100.0);
  log("orbel: real-time frame step initialized at 16.67 ms");
}

void FrameStep::present(u64 now_ns, int interval) {
  const bool realtime = realtime_frame_step();
  if (page_ == 0) return;
  update_wide_aspect(page_);
  if (previous_ns_ == 0) {
    previous_ns_ = report_ns_ = now_ns;
    return;
  }
  const double dt = double(now_ns - previous_ns_) * 1e-9;
  previous_ns_ = now_ns;
  // A stall, a minimised window or a clock step: skip it and start smoothing afresh.
  if (!(dt >= 0.001) || dt > 0.25) {
    sample_count_ = sample_next_ = 0;
    return;
  }
  double step = double(std::max(interval, 1)) / 60.0;
  if (realtime) {
    if (nvn::held_frame_cap() == 60) {
      // A hold at 60 lowers the user's cap: the game's own 60 Hz timing is what it wants.
      step = 1.0 / 60.0;
      prev_seconds_ = step;
      sample_count_ = sample_next_ = 0;
    } else {
      const int cap = nvn::frame_cap();
      const double nominal = 1.0 / double(cap >= 31 ? cap : 30);
      double prev = prev_seconds_;
      if (sample_count_ == 0) prev = prev_seconds_ = nominal;
      const double lo = std::min(prev * 0.85, nominal * 0.85);
      const double hi = std::max(prev * 1.2, nominal * 1.2);
      samples_[sample_next_ % 5] = dt < lo ? lo : std::min(hi, dt);
      ++sample_next_;
      if (sample_count_ <= 4) ++sample_count_;
      double sum = 0;
      for (u32 i = 0; i < sample_count_; ++i) sum += samples_[i];
      const double avg = sum / double(sample_count_);
      const double r = std::fabs(avg - nominal) <= nominal * 0.06 ? nominal : avg;
      step = std::min(1.0 / 15.0, r);
      prev_seconds_ = step;
    }
  }
  const float seconds = float(step);
  write_step(page_, seconds * 60.0f, seconds);

  speed_elapsed_ += dt;
  speed_simulated_ += step;
  if (speed_elapsed_ >= 0.5) {
    plat::overlay_game_speed(speed_simulated_ / speed_elapsed_ * 100.0);
    speed_elapsed_ = speed_simulated_ = 0;
  }

  ++report_frames_;
  report_seconds_ += dt;
  report_game_seconds_ += step;
  if (now_ns - report_ns_ >= 30'000'000'000ull) {
    const double window = double(now_ns - report_ns_) * 1e-9;
    log("orbel: real-time frame step %s: %llu presents in %.1f s (%.1f fps), simulation step %.4f of elapsed time",
        realtime ? "enabled" : "disabled", (ull)report_frames_, window, double(report_frames_) / window,
        report_seconds_ > 0 ? report_game_seconds_ / report_seconds_ : 0.0);
    report_ns_ = now_ns;
    report_frames_ = 0;
    report_seconds_ = report_game_seconds_ = 0;
  }
}

}  // namespace nx::game
