/*
 * Counts decoded ASTC textures and their total nanoseconds in relaxed atomics. Each note is also
 * added to two frame-timing counters. The getters read the running totals.
 */
#include "nvn/resources/nvn_pipeline_stats.h"

#include <atomic>

#include "nvn/frame_timing.h"

namespace nx::nvn {
namespace {
std::atomic<u64> g_astc{0};
std::atomic<u64> g_astc_ns{0};
}  // namespace

void note_astc_decoded(u64 ns) {
  g_astc.fetch_add(1, std::memory_order_relaxed);
  g_astc_ns.fetch_add(ns, std::memory_order_relaxed);
  ft::g_counter[3].fetch_add(1, std::memory_order_relaxed);
  ft::g_counter[4].fetch_add(ns, std::memory_order_relaxed);
}

u64 astc_decoded_count() { return g_astc.load(std::memory_order_relaxed); }
u64 astc_decoded_ns() { return g_astc_ns.load(std::memory_order_relaxed); }

}  // namespace nx::nvn
