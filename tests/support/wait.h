// Waiting for a state rather than for a while: a loaded or two-core machine may take
// far longer than usual to get there, never a different way.
#pragma once
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace nx::test {

// A limit no healthy wait comes near, well inside a test's own time limit.
constexpr int kWaitLimitMs = 60'000;
// For what a detached shell starts: beside busy processes on two cores, the kernel left
// such a shell's forked child waiting 41 s before it ran.
constexpr int kChildWaitLimitMs = 120'000;

// Polls `pred` until it holds (true) or `limit_ms` have passed (false).
inline bool wait_until(const std::function<bool()>& pred, int limit_ms = kWaitLimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// Whether thread `tid` of this process sleeps in the kernel (blocked on a lock, in an
// open or a read), from its state in /proc.
inline bool thread_sleeps(std::uint32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');  // the name in parentheses may hold spaces
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace nx::test
