// Frame-timing counters that several subsystems add to.
#pragma once
#include <atomic>
#include <cstdint>

namespace nx::ft {

// Eleven running totals; entry 10 counts log lines, 5-7 file-system reads
// (count, bytes, nanoseconds). Writers only ever add.
extern std::atomic<std::uint64_t> g_counter[11];

// One guest present: the time spent waiting for the present job two presents earlier,
// the pacing time (0 when a present job was issued) and the window's interval.
void guest_present(std::uint64_t replay_wait_ns, std::uint64_t pace_ns, int interval);

}  // namespace nx::ft
