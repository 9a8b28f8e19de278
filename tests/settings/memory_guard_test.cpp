// The memory guard's decisions, its log lines, the threshold switch and the counter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/memory_guard.h"

namespace {

constexpr std::uint64_t kGB = std::uint64_t(1) << 30;
std::uint64_t gb(double v) { return std::uint64_t(v * double(kGB)); }

// Feeds one private-bytes value per poll; returns the polls that trimmed.
std::vector<std::uint64_t> trims(nx::plat::MemoryGuardState& st, const std::vector<std::pair<int, double>>& runs) {
  std::vector<std::uint64_t> out;
  for (auto [polls, value] : runs)
    for (int i = 0; i < polls; ++i)
      if (nx::plat::memguard_step(st, gb(value), 8 * kGB).trim) out.push_back(st.poll);
  return out;
}

TEST(MemoryGuard, EightGigabyteThreshold) {
  nx::plat::MemoryGuardState st;
  // Rising past 8 GB trims at once; staying there trims again only at each 30 s report.
  EXPECT_EQ(trims(st, {{9, 1.0}, {1, 8.1}, {230, 8.1}}), (std::vector<std::uint64_t>{10, 120, 240}));
  // Down to 7.5 GB (still above 7.2) and up again: no trim before the next report.
  EXPECT_EQ(trims(st, {{5, 7.5}, {115, 8.1}}), (std::vector<std::uint64_t>{360}));
  // Down to 7.0 GB re-arms: the next rise trims at once.
  EXPECT_EQ(trims(st, {{1, 7.0}, {1, 8.1}}), (std::vector<std::uint64_t>{362}));
  EXPECT_EQ(st.peak, gb(8.1));
  // Exactly the threshold is not above it; exactly 90 % of it re-arms.
  nx::plat::MemoryGuardState edge;
  EXPECT_EQ(trims(edge, {{1, 8.0}, {1, 8.5}, {1, 7.2}, {1, 8.5}}), (std::vector<std::uint64_t>{2, 4}));
}

TEST(MemoryGuard, ReportEveryThirtySeconds) {
  nx::plat::MemoryGuardState st;
  std::vector<std::uint64_t> reports;
  for (int i = 0; i < 360; ++i)
    if (nx::plat::memguard_step(st, 0, 8 * kGB).report) reports.push_back(st.poll);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{120, 240, 360}));
}

TEST(MemoryGuard, ReportAndCleanupLines) {
  nx::plat::MemoryGuardState st;
  st.poll = 119;
  testing::internal::CaptureStderr();
  nx::plat::MemoryGuardStep step = nx::plat::memguard_poll(st, gb(8.5), 8 * kGB);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(step.report && step.trim);
  EXPECT_NE(err.find("memory: 8.50 GB (peak 8.50 GB, cleanup threshold 8.0 GB); guest heap 0.00 GB; "
                     "Vulkan images 0.00 GB (peak 0.00 GB, 0 live)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("memory: 8.50 GB passed the 8.0 GB cleanup threshold; requested release of 0.0 MiB from the "
                     "reusable Vulkan image cache; game continues (this is not a hard cap)\n"),
            std::string::npos)
      << err;
}

TEST(MemoryGuard, PrivateBytesCountTouchedMemory) {
  std::uint64_t before = nx::plat::private_bytes();
  ASSERT_GT(before, 0u);
  constexpr size_t kSize = 64 << 20;
  std::vector<char> block(kSize, 1);
  std::uint64_t after = nx::plat::private_bytes();
  EXPECT_EQ(block[kSize - 1], 1);  // keeps the block alive and touched until here
  EXPECT_GE(after, before + kSize / 2);
}

TEST(MemoryGuard, LimitClampsToTwoAndThirtyTwo) {
  nx::plat::set_memory_limit_gb(1);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), 2 * kGB);
  nx::plat::set_memory_limit_gb(64);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), 32 * kGB);
  nx::plat::set_memory_limit_gb(3.5);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), gb(3.5));
}

// Variant entries (tests.cmake) set NX_MEM_LIMIT_GB and the threshold they expect in
// MEMGUARD_TEST_EXPECT_GB; the settings chose 5 GB before the guard starts.
TEST(MemoryGuardSwitch, OverridesTheSettings) {
  const char* expect = std::getenv("MEMGUARD_TEST_EXPECT_GB");
  if (!expect) GTEST_SKIP() << "run by the NX_MEM_LIMIT_GB variants";
  nx::plat::set_memory_limit_gb(5);
  testing::internal::CaptureStderr();
  nx::plat::start_memory_guard();
  std::string err = testing::internal::GetCapturedStderr();
  double want = std::atof(expect);
  EXPECT_EQ(nx::plat::memory_limit_bytes(), gb(want));
  char line[160];
  std::snprintf(line, sizeof line,
                "memory: cleanup threshold %.1f GB (NX_MEM_LIMIT_GB); crossing it will not close the game\n", want);
  EXPECT_NE(err.find(line), std::string::npos) << err;
}

}  // namespace
