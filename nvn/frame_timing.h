// Frame-timing counters that several subsystems add to, and the per-present trace.
#pragma once
#include <atomic>
#include <cstdint>

namespace nx::ft {

// Eleven running totals, addressed by slot: 0-1 pipelines created (count, ns), 3-4 ASTC
// decodes (count, ns), 5-7 guest file reads (count, bytes, ns), 10 log lines; 2, 8 and 9
// are reserved and stay 0. Writers only ever add.
extern std::atomic<std::uint64_t> g_counter[11];

// NX_FRAMETRACE set and not empty (read once).
bool enabled();

// One guest present: the time spent waiting for the present job two presents earlier,
// the pacing time (0 when a present job was issued) and the window's interval. Adds to
// the guest-present totals when the trace is on; otherwise does nothing.
void guest_present(std::uint64_t replay_wait_ns, std::uint64_t pace_ns, int interval);

// The guest-present totals as they stand (nothing reports them yet).
struct GuestTotals {
  std::uint64_t presents = 0;
  std::uint64_t gap = 0;  // the latest gap between two presents of one thread
  std::uint64_t cpu = 0;
  std::uint64_t wait = 0;
  std::uint64_t pace = 0;
  std::int32_t interval = 0;  // the latest interval
};
GuestTotals guest_totals();

// The calling thread's previous present: monotonic and CPU nanoseconds (0 before one).
struct ThreadMark {
  std::uint64_t t = 0;
  std::uint64_t cpu = 0;
};
ThreadMark thread_mark();

// The CPU time a present adds, from the thread's reading at its previous present and
// now (either 0 when that read failed or there was none): nothing unless both are
// readings and time did not run backwards.
std::uint64_t cpu_delta(std::uint64_t last_cpu, std::uint64_t cpu);

}  // namespace nx::ft
