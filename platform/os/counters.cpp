// Per-thread CPU, fault and switch counters, and the present-interval histogram.
#include <sys/resource.h>
#include <time.h>

#include <mutex>

#include "platform/os/window/game_window.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::plat {
namespace {

struct RoleRecord {
  const char* name;
  std::uint64_t ticks = 0;
  std::uint64_t cpu_start = 0;
  std::uint64_t wall_start = 0;  // 0: no window yet
  // The system's totals at the window's start; the log reports the difference.
  long faults_start[2] = {0, 0};
  long switches_start[2] = {0, 0};
};

RoleRecord g_roles[2] = {{"replay+present"}, {"game main"}};

struct PresentHistogram {
  std::uint64_t last = 0;
  std::uint64_t count = 0;
  std::uint64_t bins[7] = {};
};
PresentHistogram g_presents;

}  // namespace

void thread_counters(std::uint64_t& cpu_ns, long faults[2], long switches[2]) {
  timespec ts;
  cpu_ns = clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0
               ? std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec)
               : 0;
  rusage ru;
  if (getrusage(RUSAGE_THREAD, &ru) == 0) {
    faults[0] = ru.ru_majflt;
    faults[1] = ru.ru_minflt;
    switches[0] = ru.ru_nvcsw;
    switches[1] = ru.ru_nivcsw;
  } else {
    faults[0] = faults[1] = switches[0] = switches[1] = 0;
  }
}

void frame_thread_tick(int role) {
  RoleRecord& r = g_roles[((role % 2) + 2) % 2];
  std::uint64_t now = monotonic_ns();
  std::uint64_t cpu;
  long faults[2], switches[2];
  if (r.wall_start == 0) {
    thread_counters(cpu, r.faults_start, r.switches_start);
    r.wall_start = now;
    r.cpu_start = cpu;
  }
  if (++r.ticks % 600 != 0) return;
  thread_counters(cpu, faults, switches);
  nx::log("threads: %s: %ld major and %ld minor page faults, %ld voluntary and %ld involuntary switches over 600",
          r.name, faults[0] - r.faults_start[0], faults[1] - r.faults_start[1],
          switches[0] - r.switches_start[0], switches[1] - r.switches_start[1]);
  double share = now > r.wall_start ? double(cpu - r.cpu_start) * 100.0 / double(now - r.wall_start) : 0.0;
  nx::log("threads: %s (tid %lld) on a CPU %.0f%% of the time", r.name, (long long)current_thread_id(), share);
  r.wall_start = now;
  r.cpu_start = cpu;
  for (int i = 0; i < 2; ++i) {
    r.faults_start[i] = faults[i];
    r.switches_start[i] = switches[i];
  }
}

int present_interval_bin(std::uint64_t interval_ns) {
  double ms = double(interval_ns) / 1e6;
  static constexpr double kEdges[6] = {14, 19, 25, 31, 36, 50};
  for (int i = 0; i < 6; ++i)
    if (ms < kEdges[i]) return i;
  return 6;
}

void frame_presented() {
  frame_thread_tick(0);
  std::uint64_t now = monotonic_ns();
  overlay_presented(now);
  PresentHistogram& h = g_presents;
  if (h.last != 0) ++h.bins[present_interval_bin(now - h.last)];
  h.last = now;
  if (++h.count % 600 == 0) {
    nx::log("present intervals over 600: <14 ms %llu, 14-19 %llu, 19-25 %llu, 25-31 %llu, 31-36 %llu, 36-50 %llu, "
            "more %llu",
            (unsigned long long)h.bins[0], (unsigned long long)h.bins[1], (unsigned long long)h.bins[2],
            (unsigned long long)h.bins[3], (unsigned long long)h.bins[4], (unsigned long long)h.bins[5],
            (unsigned long long)h.bins[6]);
    for (auto& b : h.bins) b = 0;
  }
}

}  // namespace nx::plat
