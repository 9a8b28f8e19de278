// Hang diagnostics: the watchdog, the stall sampler, thread reports and the
// "dump_threads" and "profile" request files.
#pragma once
#include <map>
#include <string>
#include <utility>

#include "runtime/types.h"

namespace nx {

// Starts the watchdog and the stall sampler on host threads of their own.
void kernel_init();
// The two thread bodies; they never return.
void watchdog(void*);
void stall_sampler(void*);
// Logs the state and backtrace of every running guest thread.
void report_threads();

namespace hang {

// Serves the request files in `root` once: "dump_threads" and "profile".
void serve_requests(const std::string& root);

// The watchdog's check for 5 s without a presented frame.
class HangCheck {
 public:
  explicit HangCheck(u64 now_ns) : last_change_ns_(now_ns) {}
  // One look at the frame counter; true when a hang report is due now (it then
  // stays quiet until frames move again or the window is minimised).
  bool step(u64 frame, u64 now_ns, bool minimized);
  u64 last_frame() const { return last_frame_; }

 private:
  u64 last_frame_ = 0;
  u64 last_change_ns_;
  bool armed_ = true;
};

// The stall sampler's watch periods: from each frame to the next, where the guest
// threads are once 60 ms have passed, and a report for a stall of 101 ms or more. A
// slow renderer stalls every frame: within 10 s of a report the next stalls are only
// counted, and the next report says how many.
class StallSampler {
 public:
  // dump_at_ns: when to log every thread's call chain once (0: never).
  StallSampler(u64 now_ns, u64 dump_at_ns);
  void step(u64 frame, u64 now_ns, bool minimized);
  size_t sample_count() const { return samples_.size(); }

 private:
  void begin(u64 now_ns, u64 frame);
  void sample();
  void report(u64 now_ns);
  bool quiet(u64 now_ns) const;

  u64 period_start_ = 0;
  u64 last_frame_ = 0;  // the counter value that ended the previous period
  u64 dump_at_ = 0;
  bool reported_ = false;
  u64 reported_at_ = 0;  // when the last report was logged
  u64 folded_ = 0;       // stalls since then that were only counted
  std::map<std::pair<u64, u64>, u32> samples_;  // (thread id, link register) -> count
};

// Logs every started guest thread's call chain on one line each.
void dump_chains();

}  // namespace hang
}  // namespace nx
