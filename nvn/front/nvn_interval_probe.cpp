/*
 * Runs at the game's present-interval setter on a record in guest memory: it picks an interval
 * from NX_MAX_INTERVAL, the frame cap or the governor, writes it into the record's fields and the
 * caller's interval, and logs main-thread frame hitches and a frame-time histogram. Governor::step
 * decides per frame whether to hold 60 fps, counting frames over 20 ms in windows of 120.
 * ProbeState carries the game's own maximum, the last cap and the previous counters between calls.
 */
#include "nvn/front/nvn_interval_probe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nvn/front/frame_cap.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_worker.h"
#include "platform/memory_guard.h"
#include "platform/os/plat.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx::nvn {

namespace {

using ull = unsigned long long;

u32 get32(u64 record, u64 offset) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const void*>(record + offset), 4);
  return v;
}
void put32(u64 record, u64 offset, u32 v) { std::memcpy(reinterpret_cast<void*>(record + offset), &v, 4); }

int max_interval_switch() {
  static const int v = std::atoi(plat::env("NX_MAX_INTERVAL").value_or("0").c_str());
  return v;
}

bool governor_on() {
  static const bool on = plat::env("NX_GOVERNOR").value_or("").starts_with('1');
  return on;
}

int hitch_lines() {
  static const int v = [] {
    std::optional<std::string> s = plat::env("NX_HITCH_LINES");
    return s ? std::atoi(s->c_str()) : 300;
  }();
  return v;
}

void log_window(const Governor& g, const char* suffix) {
  log("nvn: governor: %llu of %llu frames over 20 ms%s", (ull)g.slow, (ull)g.frames, suffix);
}

}  // namespace

int Governor::step(u64 now) {
  // `had` keeps the first call, where last was 0, from counting as slow.
  const u64 dt = now - last;
  const bool had = last != 0;
  last = now;
  n += 1;
  if (n < game_until) return 0;
  // Reached only when a backoff ends: a fresh window after 90 warm-up frames at 60, and
  // bad_windows cleared, so the next bad window is again forgiven once.
  if (n == game_until) {
    frames = slow = 0;
    bad_windows = 0;
    warm_until = n + 90;
  }
  if (n < warm_until) return 1;
  frames += 1;
  if (dt >= 20'000'001 && had) slow += 1;
  if (frames < 120) return 1;
  // More than a fifth slow: of 120 frames, 25 or more over 20 ms. A second bad window in a row
  // hands control to the game for `backoff` frames, doubling from 600 up to 4800.
  if (slow * 5 > frames) {
    log_window(*this, bad_windows == 0 ? " (once: still 60)" : ": back to the game's choice");
    frames = slow = 0;
    held_windows = 0;
    bad_windows += 1;
    if (bad_windows == 1) return 1;
    game_until = n + backoff;
    backoff = std::min<u64>(2 * backoff, 4800);
    return 0;
  }
  // A bad window resets held_windows, so the first good window after it logs, then every 30th.
  if (held_windows % 30 == 0) log_window(*this, ": 60 fps holds");
  held_windows += 1;
  frames = slow = 0;
  bad_windows = 0;
  backoff = 600;
  return 1;
}

bool probe_applies(const CPU& cpu, const game::IntervalProbeSites& sites) {
  if (cpu.x[19] == 0) return false;
  const LoadedModule* m = module_at(cpu.x[30]);
  if (!m) return false;
  const u64 offset = cpu.x[30] - m->base;
  for (u64 site : sites.call_sites)
    if (site != 0 && site == offset) return true;
  return false;
}

u64 probe_record_size(const game::IntervalProbeSites& sites) {
  // End of the farthest field: with max_interval at 0x10, frame_ticks at 0x20 and a limit at 0x30,
  // the size is max(0x14, 0x28, 0x34) = 0x34.
  u64 end = std::max(sites.max_interval + 4, sites.frame_ticks + 8);
  for (u64 limit : sites.limits) end = std::max(end, limit + 4);
  return end;
}

int frame_time_bin(double ms) {
  if (ms < 12) return 0;
  if (ms < 15.83) return 1;
  if (ms < 20) return 2;
  if (ms < 33) return 3;
  return 4;
}

void frame_time_probe(ProbeState& st, const game::IntervalProbeSites& sites, u64 record, s64& interval) {
  plat::perf_hint_thread();
  plat::frame_thread_tick(1);
  // Read on each call until it is nonzero, so the game's own maximum can be restored later.
  if (st.game_max == 0) st.game_max = get32(record, sites.max_interval);
  const int forced = max_interval_switch();
  u32 value = 0;
  // Precedence: a forced value, then 1 when the cap is 60 or more, then the governor; 0 leaves the
  // game's setting.
  if (forced > 0)
    value = u32(forced);
  else if (frame_cap() >= 60)
    value = 1;
  else if (governor_on())
    value = u32(st.governor.step(plat::monotonic_ns()));
  if (value == 0) {
    if (forced <= 0 && st.game_max != 0) put32(record, sites.max_interval, st.game_max);
  } else {
    put32(record, sites.max_interval, value);
    // Limits and the interval are only lowered to the value, never raised.
    for (u64 limit : sites.limits)
      if (get32(record, limit) > value) put32(record, limit, value);
    if (s64(value) < interval) interval = s64(value);
  }
  const int cap = frame_cap();
  // A cap of 30 forces at least 2; the first call after the cap leaves 30 resets limits to 1 and
  // restores the game's maximum.
  if (cap == 30) {
    if (get32(record, sites.max_interval) <= 1) put32(record, sites.max_interval, 2);
    for (u64 limit : sites.limits) put32(record, limit, 2);
    if (interval <= 1) interval = 2;
  } else if (st.applied_cap == 30) {
    for (u64 limit : sites.limits) put32(record, limit, 1);
    if (st.game_max != 0) put32(record, sites.max_interval, st.game_max);
    interval = 1;
    log("nvn: frame cap back to 60: the game's interval released");
  }
  st.applied_cap = cap;

  u64 ticks;
  std::memcpy(&ticks, reinterpret_cast<const void*>(record + sites.frame_ticks), 8);
  const double ms = double(ticks) / 19200.0;
  const u64 now = plat::monotonic_ns();
  u64 cpu_ns = 0;
  long faults[2] = {}, switches[2] = {};
  plat::thread_counters(cpu_ns, faults, switches);
  // cpu_prev stays 0 until a call has stored the counters, so a frame without a baseline for the
  // deltas is not logged.
  if (ms >= 33.0 && st.hitches < hitch_lines() && st.cpu_prev != 0) {
    st.hitches += 1;
    const u64 span = u64(ms * 1e6);
    const u64 from = now > span ? now - span : 0;
    log("hitch: frame %llu, main thread %.1f ms (cpu %.1f), blocked: sync %.1f, finish %.1f, invalidate %.1f, "
        "finalize %.1f ms; faults %ld/%ld, switches %ld/%ld; guard read %.1f ms",
        (ull)g_frame.load(), ms, double(cpu_ns - st.cpu_prev) / 1e6, double(g_wait_sites[0].frame_ns.load()) / 1e6,
        double(g_wait_sites[1].frame_ns.load()) / 1e6, double(g_wait_sites[2].frame_ns.load()) / 1e6,
        double(g_wait_sites[3].frame_ns.load()) / 1e6, faults[0] - st.faults_prev[0], faults[1] - st.faults_prev[1],
        switches[0] - st.switches_prev[0], switches[1] - st.switches_prev[1],
        double(plat::memguard_overlap_ns(from, now)) / 1e6);
  }
  st.cpu_prev = cpu_ns;
  std::memcpy(st.faults_prev, faults, sizeof faults);
  std::memcpy(st.switches_prev, switches, sizeof switches);
  // Per-frame wait totals are cleared here, so each hitch line covers only the waits since the
  // previous call.
  for (WaitSite& s : g_wait_sites) s.frame_ns.exchange(0);
  st.bins[frame_time_bin(ms)] += 1;
  if (++st.frames % 600 == 0) {
    log("nvn: main-thread frame time over 600 frames: <12 ms %llu, <15.8 %llu, <20 %llu, <33 %llu, more %llu",
        (ull)st.bins[0], (ull)st.bins[1], (ull)st.bins[2], (ull)st.bins[3], (ull)st.bins[4]);
    std::fill(std::begin(st.bins), std::end(st.bins), 0);
  }
}

}  // namespace nx::nvn
