// The memory guard's threshold and thread.
#include "platform/memory_guard.h"

#include <algorithm>
#include <atomic>

namespace nx::plat {

namespace {
constexpr std::uint64_t kGB = std::uint64_t(1) << 30;
std::atomic<std::uint64_t> g_limit_bytes{8 * kGB};
}  // namespace

void set_memory_limit_gb(double gb) {
  g_limit_bytes.store(std::uint64_t(std::clamp(gb, 2.0, 32.0) * double(kGB)), std::memory_order_relaxed);
}

std::uint64_t memory_limit_bytes() { return g_limit_bytes.load(std::memory_order_relaxed); }

void start_memory_guard() {}

std::uint64_t memguard_overlap_ns(std::uint64_t, std::uint64_t) { return 0; }

}  // namespace nx::plat
