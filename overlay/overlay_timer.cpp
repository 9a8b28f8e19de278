/*
 * Times a scope with the monotonic clock and, only when NX_OVERLAY_TIMING is set (checked once),
 * adds each duration to a shared sum and maximum that every 300th destruction logs and resets.
 */
#include "overlay/overlay_timer.h"

#include <algorithm>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay {

namespace {
std::uint64_t g_sum = 0, g_max = 0, g_frames = 0;
}

Timer::Timer() : start_(plat::monotonic_ns()) {}

Timer::~Timer() {
  static const bool on = plat::env("NX_OVERLAY_TIMING").has_value();
  if (!on) return;
  const std::uint64_t now = plat::monotonic_ns();
  const std::uint64_t took = now > start_ ? now - start_ : 0;
  g_sum += took;
  g_max = std::max(g_max, took);
  if (++g_frames % 300 == 0) {
    log("overlay: %.3f ms a frame on average, %.3f ms at most (300 frames)", double(g_sum) / 300 / 1e6,
        double(g_max) / 1e6);
    g_sum = g_max = 0;
  }
}

}  // namespace nx::overlay
