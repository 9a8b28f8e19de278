// The monotonic clock, sleeps and the vertical-blank wait.
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/plat.h"

namespace nx::plat {

std::uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

void sleep_ns(std::int64_t ns) {
  // Timer resolution is 100 ns as on the console's host timer: less expires at once.
  ns -= ns % 100;
  if (ns <= 0) return;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  std::int64_t total = std::int64_t(deadline.tv_nsec) + ns;
  deadline.tv_sec += total / 1000000000;
  deadline.tv_nsec = total % 1000000000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

bool wait_vblank() {
  // No display-driver wait exists on this host; the caller paces on its timer.
  static const bool timer_only = env("NX_TIMER_VSYNC").has_value();
  (void)timer_only;
  return false;
}

}  // namespace nx::plat
