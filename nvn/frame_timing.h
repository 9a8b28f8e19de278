// Frame-timing counters that several subsystems add to.
#pragma once
#include <atomic>
#include <cstdint>

namespace nx::ft {

// Eleven running totals; entry 10 counts log lines, 5-7 file-system reads
// (count, bytes, nanoseconds). Writers only ever add.
extern std::atomic<std::uint64_t> g_counter[11];

}  // namespace nx::ft
