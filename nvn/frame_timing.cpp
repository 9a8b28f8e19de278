#include "nvn/frame_timing.h"

#include <optional>
#include <string>

#include "platform/os/plat.h"

namespace nx::ft {

std::atomic<std::uint64_t> g_counter[11];

namespace {

struct Guest {
  std::atomic<std::uint64_t> presents{0};
  std::atomic<std::uint64_t> gap{0};
  std::atomic<std::uint64_t> cpu{0};
  std::atomic<std::uint64_t> wait{0};
  std::atomic<std::uint64_t> pace{0};
  std::atomic<std::int32_t> interval{0};
};
Guest g_guest;

thread_local std::uint64_t t_last_t = 0;
thread_local std::uint64_t t_last_cpu = 0;

// The switch as first read: 0 before, then 1 off or 2 on. Keeps the static's guard and
// its set-up out of the callers, so that switched off they cost one flag test.
std::atomic<std::uint8_t> g_trace{0};

__attribute__((noinline)) bool read_switch() {
  static const bool on = [] {
    std::optional<std::string> v = plat::env("NX_FRAMETRACE");
    return v && !v->empty();
  }();
  g_trace.store(on ? 2 : 1, std::memory_order_relaxed);
  return on;
}

bool trace_on() {
  const std::uint8_t t = g_trace.load(std::memory_order_relaxed);
  return t != 0 ? t == 2 : read_switch();
}

}  // namespace

bool enabled() { return trace_on(); }

std::uint64_t cpu_delta(std::uint64_t last_cpu, std::uint64_t cpu) {
  // A failed read gives 0; subtracting across it would add about 2^64.
  if (last_cpu == 0 || cpu == 0 || cpu < last_cpu) return 0;
  return cpu - last_cpu;
}

namespace {

// Out of line, so that the switched-off path is one flag test.
__attribute__((noinline)) void accumulate(std::uint64_t replay_wait_ns, std::uint64_t pace_ns, int interval) {
  if (!trace_on()) return;  // the switch's first read
  const std::uint64_t now = plat::monotonic_ns();
  std::uint64_t cpu = 0;
  long faults[2], switches[2];
  plat::thread_counters(cpu, faults, switches);
  g_guest.gap.store(t_last_t != 0 ? now - t_last_t : 0, std::memory_order_relaxed);
  g_guest.cpu.fetch_add(cpu_delta(t_last_cpu, cpu), std::memory_order_relaxed);
  g_guest.wait.fetch_add(replay_wait_ns, std::memory_order_relaxed);
  g_guest.pace.fetch_add(pace_ns, std::memory_order_relaxed);
  g_guest.interval.store(interval, std::memory_order_relaxed);
  g_guest.presents.fetch_add(1, std::memory_order_relaxed);
  t_last_t = now;
  t_last_cpu = cpu;
}

}  // namespace

void guest_present(std::uint64_t replay_wait_ns, std::uint64_t pace_ns, int interval) {
  // Switched off this is one flag test; the call reads the switch the first time.
  if (g_trace.load(std::memory_order_relaxed) != 1) accumulate(replay_wait_ns, pace_ns, interval);
}

GuestTotals guest_totals() {
  GuestTotals t;
  t.presents = g_guest.presents.load(std::memory_order_relaxed);
  t.gap = g_guest.gap.load(std::memory_order_relaxed);
  t.cpu = g_guest.cpu.load(std::memory_order_relaxed);
  t.wait = g_guest.wait.load(std::memory_order_relaxed);
  t.pace = g_guest.pace.load(std::memory_order_relaxed);
  t.interval = g_guest.interval.load(std::memory_order_relaxed);
  return t;
}

ThreadMark thread_mark() { return {t_last_t, t_last_cpu}; }

}  // namespace nx::ft
