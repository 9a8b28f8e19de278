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

// The process's private bytes: anonymous resident memory plus swapped-out memory;
// 0 when they cannot be read.
std::uint64_t private_bytes();

// What the guard thread keeps between polls.
struct MemoryGuardState {
  std::uint64_t poll = 0;  // polls done
  std::uint64_t peak = 0;  // highest private bytes seen
  bool trimmed = false;    // a cleanup already ran in this excursion above the threshold
};
struct MemoryGuardStep {
  bool report = false;  // the 30-second report is due
  bool trim = false;    // ask for the reusable-image cache to be released
};
// One poll's decisions. Re-arms only once private bytes fall to 90 % of the threshold.
MemoryGuardStep memguard_step(MemoryGuardState& st, std::uint64_t private_now, std::uint64_t threshold);
// One poll: the decisions, then the report and cleanup with their log lines.
MemoryGuardStep memguard_poll(MemoryGuardState& st, std::uint64_t private_now, std::uint64_t threshold);

}  // namespace nx::plat
