// The memory guard: watches the process's private bytes and, above a cleanup
// threshold, asks the GPU layer to release its cache of reusable images.
#pragma once
#include <cstdint>

namespace nx::plat {

// Threshold = clamp(gb, 2, 32) GB; takes effect at the guard's next poll.
void set_memory_limit_gb(double gb);
std::uint64_t memory_limit_bytes();
// Applies NX_MEM_LIMIT_GB, logs the threshold and starts the guard thread. Once.
void start_memory_guard();
// Time the guard spent reading counters within a span: none on this host.
std::uint64_t memguard_overlap_ns(std::uint64_t from_ns, std::uint64_t to_ns);

}  // namespace nx::plat
