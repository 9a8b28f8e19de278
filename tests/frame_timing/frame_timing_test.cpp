// The guest-present totals of the frame trace. NX_FRAMETRACE is read once, so each
// setting is an entry of its own (tests.cmake).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "nvn/frame_timing.h"
#include "platform/os/plat.h"
#include "tests/support/wait.h"

namespace nx::ft {
namespace {

std::uint64_t thread_cpu() {
  std::uint64_t cpu = 0;
  long faults[2], switches[2];
  plat::thread_counters(cpu, faults, switches);
  return cpu;
}

// Burns CPU on the calling thread until its clock has moved.
void spin_a_little() {
  const std::uint64_t from = thread_cpu();
  volatile std::uint64_t sink = 0;
  while (thread_cpu() < from + 200'000) sink = sink + 1;
}

TEST(FrameTimingCpu, DeltaOnlyBetweenTwoGoodReadsForward) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t last, now, want;
  } cases[] = {
      {0, 0, 0},            // no reading yet
      {0, 500, 0},          // the thread's first present
      {500, 0, 0},          // this read failed: not 0 - 500
      {500, 400, 0},        // a clock that ran backwards
      {500, 500, 0},        //
      {500, 1'700, 1'200},  //
      {1, kMax, kMax - 1},  //
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_delta(c.last, c.now), c.want) << c.last << " -> " << c.now;
}

// NX_FRAMETRACE=1.
TEST(FrameTraceOn, FirstPresentsCountAndGapsArePerThread) {
  ASSERT_TRUE(enabled());
  guest_present(5, 7, 2);
  GuestTotals t = guest_totals();
  EXPECT_EQ(t.presents, 1u);
  EXPECT_EQ(t.gap, 0u) << "the thread's first present";
  EXPECT_EQ(t.cpu, 0u) << "the thread's first present";
  EXPECT_EQ(t.wait, 5u);
  EXPECT_EQ(t.pace, 7u);
  EXPECT_EQ(t.interval, 2);
  const ThreadMark first = thread_mark();
  EXPECT_NE(first.t, 0u);

  // Another thread's first present, a while later: gap and CPU 0 again.
  ASSERT_TRUE(test::wait_until([&] { return plat::monotonic_ns() > first.t + 20'000'000; }));
  std::thread other([] {
    spin_a_little();
    guest_present(11, 13, 1);
  });
  other.join();
  t = guest_totals();
  EXPECT_EQ(t.presents, 2u);
  EXPECT_EQ(t.gap, 0u);
  EXPECT_EQ(t.cpu, 0u);
  EXPECT_EQ(t.wait, 16u);
  EXPECT_EQ(t.pace, 20u);
  EXPECT_EQ(t.interval, 1);

  // This thread's second present: its gap runs from its own first, not the other's.
  spin_a_little();
  guest_present(0, 0, 1);
  const ThreadMark second = thread_mark();
  t = guest_totals();
  EXPECT_EQ(t.presents, 3u);
  EXPECT_EQ(t.gap, second.t - first.t);
  EXPECT_GT(t.gap, 20'000'000u);
  EXPECT_EQ(t.cpu, second.cpu - first.cpu);
  EXPECT_GE(t.cpu, 200'000u);
  EXPECT_EQ(t.wait, 16u);
}

// NX_FRAMETRACE= (set, but empty: off).
TEST(FrameTraceEmpty, TotalsStayZero) {
  EXPECT_FALSE(enabled());
  guest_present(5, 7, 2);
  std::thread([] { guest_present(5, 7, 2); }).join();
  guest_present(5, 7, 2);
  const GuestTotals t = guest_totals();
  EXPECT_EQ(t.presents, 0u);
  EXPECT_EQ(t.gap, 0u);
  EXPECT_EQ(t.cpu, 0u);
  EXPECT_EQ(t.wait, 0u);
  EXPECT_EQ(t.pace, 0u);
  EXPECT_EQ(t.interval, 0);
  EXPECT_EQ(thread_mark().t, 0u);
}

}  // namespace
}  // namespace nx::ft
