// The display's vertical-blank event and tick counter as the game and present pacing
// wait on them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/hle_vi.h"
#include "tests/hid_vi/guest_fixture.h"
#include "tests/support/wait.h"

namespace nx {
namespace {

using hid_test::guest_block;
using hid_test::run;
using hid_test::run_hle;

TEST(Vsync, TimerPathCountsFromThePreviousDeadline) {
  // On time: sleep until the next deadline.
  vi::TimerStep s = vi::timer_step(1'000'000'000, 1'000'000'000 + 1'000'000);
  EXPECT_EQ(s.deadline, 1'000'000'000 + vi::kPeriodNs);
  EXPECT_EQ(s.sleep_ns, s64(vi::kPeriodNs) - 1'000'000);
  // Held up for several periods: tick back to back until the deadline passes the clock.
  u64 deadline = 1'000'000'000, now = deadline + 4 * vi::kPeriodNs + 5;
  int back_to_back = 0;
  for (;;) {
    s = vi::timer_step(deadline, now);
    deadline = s.deadline;
    if (s.sleep_ns > 0) break;
    ++back_to_back;
  }
  EXPECT_EQ(back_to_back, 4);
  EXPECT_EQ(deadline, 1'000'000'000 + 5 * vi::kPeriodNs);
  EXPECT_EQ(vi::timer_step(10, 10 + vi::kPeriodNs).sleep_ns, 0) << "exactly on the deadline: no sleep";
}

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

TEST(Vsync, WaitReturnsTheCountItSaw) {
  std::vector<std::thread> first_callers;
  for (int i = 0; i < 4; ++i) first_callers.emplace_back([] { vsync_wait(0); });
  for (auto& t : first_callers) t.join();
  // Threads name themselves once they run, which a busy machine may delay; until then
  // the input poller the vsync thread starts carries its name too.
  EXPECT_TRUE(test::wait_until([] { return threads_named("vsync") == 1; }))
      << "concurrent first callers start one thread: " << threads_named("vsync");
  u64 now = vsync_wait(0);
  EXPECT_GE(vsync_wait(now), now) << "a target already reached returns at once";
  u64 later = vsync_wait(now + 3);
  EXPECT_GE(later, now + 3);
}

TEST(Vsync, GuestWaitsOnItsVsyncEvents) {
  constexpr u64 kDisplay = 0x69fffff000;
  u64 first = guest_block(64), second = guest_block(64);
  EXPECT_EQ(run("vi_wait_vsync", {first, kDisplay, 0}), 0u);
  EXPECT_EQ(run("vi_wait_vsync", {second, kDisplay, 0}), 0u);
  u32 handles[2][2];
  std::memcpy(handles[0], reinterpret_cast<const void*>(first + 0x14), 8);
  std::memcpy(handles[1], reinterpret_cast<const void*>(second + 0x14), 8);
  EXPECT_NE(handles[0][0], handles[1][0]) << "new handles each time";
  EXPECT_NE(handles[0][0], handles[0][1]);
  // Every wait after the first needs a new tick (the wait clears the shared flag).
  u64 before = vsync_wait(0);
  EXPECT_EQ(run("vi_wait_vsync", {first, kDisplay, 3}), 0u);
  EXPECT_EQ(run("vi_wait_vsync", {second, kDisplay, 2}), 0u);
  EXPECT_GE(vsync_wait(0), before + 3);
}

TEST(Vsync, GraphicsSetUpLeavesX0) {
  EXPECT_EQ(run_hle("_ZN2nv18InitializeGraphicsEPvm", {0x1234, 5}), 0x1234u);
  EXPECT_EQ(run_hle("_ZN2nv20SetGraphicsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_", {0x55}), 0x55u);
  EXPECT_EQ(run_hle("_ZN2nv28SetGraphicsDevtoolsAllocatorEPFPvmmS0_EPFvS0_S0_EPFS0_S0_mS0_ES0_", {0x66}), 0x66u);
}

}  // namespace
}  // namespace nx
