/*
 * Paces each present in one of two ways. When the frame cap (or NX_FPS_LIMIT) is above 60 and
 * fast-forward is off, it keeps its own deadline schedule; otherwise it waits for vertical blanks
 * at the window's present interval. pace_present_now holds g_pace_lock for its whole run, so the
 * schedule, the vblank target and the statistics change one present at a time. Every 600th
 * vblank-paced present logs a report that also drains the wait-site counters.
 */
#include "nvn/front/nvn_pacing.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "nvn/front/frame_cap.h"
#include "nvn/front/nvn_worker.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "services/hle_vi.h"

namespace nx::nvn {

std::atomic<s32> g_present_interval{1};

namespace pacing {

// Example with a 10 ms period: the first call anchors next at now and returns 0. A call 4 ms later
// moves next to the anchor plus 10 ms and returns it. A call 3 ms past next re-anchors, because 3
// ms is more than 2.5 ms. A call 2 ms past next keeps the slot so later frames catch up; both late
// cases return 0.
u64 deadline_step(u64& next, u64 now, u64 period) {
  if (next == 0) {
    next = now;
    return 0;
  }
  next += period;
  if (now >= next) {
    if (now - next > period / 4) next = now;
    return 0;
  }
  return next;
}

bool note_vsync_present(VsyncStats& s, u64 t, s32 iv) {
  if (s.last_ns != 0) {
    u64 gap = t - s.last_ns;
    if (gap > s.worst) s.worst = gap;
    // The late threshold is (iv + 1) periods of 16,666,667 ns; for iv = 2 that is 50,000,001 ns.
    if (gap > u64(s64(iv) + 1) * 16'666'667ull) s.late += 1;
  }
  s.last_ns = t;
  if (iv >= 2) s.at2 += 1;
  s.presents += 1;
  // report resets at2, late and worst but not presents, so this fires on every 600th present.
  return s.presents % 600 == 0;
}

}  // namespace pacing

namespace {

// Presents come from guest threads (pacing only) and from present jobs on the replay
// thread; the schedule below is only ever touched under this lock.
std::mutex g_pace_lock;
// 0 means not anchored; it is cleared whenever the deadline path is not taken, so that path
// restarts from a fresh anchor.
u64 g_custom_next = 0;
u64 g_next_vblank = 0;
pacing::VsyncStats g_stats;

// Only 90, 120 or 144 are accepted; an unset, unparsable or other value gives 0, which leaves
// frame_cap() to decide.
int fps_limit() {
  static const int limit = [] {
    int v = std::atoi(plat::env("NX_FPS_LIMIT").value_or("0").c_str());
    return v == 90 || v == 120 || v == 144 ? v : 0;
  }();
  return limit;
}

void report() {
  log("nvn: of the last 600 presents %llu at interval >= 2, %llu late, longest gap %.1f ms",
      (unsigned long long)g_stats.at2, (unsigned long long)g_stats.late, double(g_stats.worst) / 1e6);
  g_stats.at2 = g_stats.late = g_stats.worst = 0;
  std::string suffix;
  for (WaitSite& site : g_wait_sites) {
    char part[160];
    u64 calls = site.calls.exchange(0), blocked = site.blocked.exchange(0), ns = site.blocked_ns.exchange(0);
    std::snprintf(part, sizeof part, "; %s %llu calls, %llu blocked %.1f ms", site.name, (unsigned long long)calls,
                  (unsigned long long)blocked, double(ns) / 1e6);
    suffix += part;
  }
  log("nvn: game waits on the replay over 600 presents%s", suffix.c_str());
}

}  // namespace

u64 pace_present_now() {
  std::lock_guard<std::mutex> hold(g_pace_lock);
  const u64 entry = plat::monotonic_ns();
  const s32 iv = g_present_interval.load(std::memory_order_relaxed);
  const int cap = apply_cap_holds(fps_limit() ? fps_limit() : frame_cap());
  const bool fast = plat::fast_forward();
  if (cap > 60 && !fast) {
    const u64 period = 1'000'000'000ull / u64(cap);
    const u64 deadline = pacing::deadline_step(g_custom_next, entry, period);
    if (deadline == 0) return 0;
    u64 now = plat::monotonic_ns();
    // Sleeps until 1.2 ms before the deadline, then yields in a loop for the rest, so the present
    // does not overshoot the deadline by a whole sleep.
    if (deadline > now && deadline - now > 1'200'000) plat::sleep_ns(s64(deadline - now - 1'200'000));
    while (plat::monotonic_ns() < deadline) plat::yield();
    return plat::monotonic_ns() - entry;
  }
  g_custom_next = 0;
  static const bool no_limit = plat::env_flag("NX_NO_FRAME_LIMIT");
  // These cases return without waiting and without counting a statistic.
  if (iv <= 0 || no_limit || fast) return 0;
  const u64 s = plat::monotonic_ns();
  const u64 v = vsync_wait(g_next_vblank);
  const u64 t = plat::monotonic_ns();
  if (pacing::note_vsync_present(g_stats, t, iv)) report();
  g_next_vblank = v + u64(iv);
  return t - s;
}

}  // namespace nx::nvn
