// Files, threads, clocks and switches of the host layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/plat.h"
#include "tests/support/child.h"

// Eight threads each make 2000 positioned reads of up to 4096 bytes through one shared FILE. If
// the reads interfered through a shared file position, the wrong bytes would show up as
// mismatches.
TEST(Files, ReadAtIsSafeFromManyThreadsOnOneFile) {
  nx::test::TempDir dir;
  std::string data(1 << 20, 0);
  // The pattern mixes i with i / 7 so that a read from the wrong offset fails memcmp; for example,
  // i = 7 gives (917 + 1) & 0xFF = 150.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131 + i / 7) & 0xFF);
  nx::test::write_file(dir / "blob", data);
  FILE* f = nx::plat::fopen_utf8(dir / "blob", "rb");
  ASSERT_NE(f, nullptr);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<char> buf(4096);
      for (int i = 0; i < 2000; ++i) {
        std::int64_t off = rng() % data.size();
        // off lies in [0, size), so the expected count shrinks near the end: an offset of size -
        // 100 expects exactly 100 bytes.
        std::uint64_t want = std::min<std::uint64_t>(buf.size(), data.size() - off);
        std::uint64_t got = nx::plat::read_at(f, off, buf.data(), buf.size());
        if (got != want || std::memcmp(buf.data(), data.data() + off, got) != 0) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  char c;
  // A read starting exactly at the end of the file returns 0 bytes rather than failing.
  EXPECT_EQ(nx::plat::read_at(f, data.size(), &c, 1), 0u);  // at the end: nothing
  std::fclose(f);
}

TEST(Files, MakeDirsAndSixtyFourBitSeek) {
  nx::test::TempDir dir;
  // make_dirs creates the missing intermediate folders, succeeds again when they already exist,
  // and fails when a regular file stands in the path.
  EXPECT_TRUE(nx::plat::make_dirs(dir / "a/b/c"));
  EXPECT_TRUE(nx::plat::make_dirs(dir / "a/b/c"));  // existing: no error
  nx::test::write_file(dir / "file", "x");
  EXPECT_FALSE(nx::plat::make_dirs(dir / "file/sub"));
  FILE* f = nx::plat::fopen_utf8(dir / "big", "wb+");
  ASSERT_NE(f, nullptr);
  // (5 << 32) + 3 = 21474836483, past what a 32-bit offset holds; seeking there without writing
  // leaves the file sparse, and ftell64 must report the exact value.
  const std::int64_t far = (std::int64_t(5) << 32) + 3;  // past 4 GiB, sparse
  ASSERT_EQ(nx::plat::fseek64(f, far, SEEK_SET), 0);
  EXPECT_EQ(nx::plat::ftell64(f), far);
  std::fclose(f);
}

// A short name maps to NX_ plus its upper-case form, so "uw_hud_test" reads NX_UW_HUD_TEST; an
// unset variable and an empty one both read as "".
TEST(Settings, ShortNameReadsUpperCasedVariable) {
  ::unsetenv("NX_TRACE");
  EXPECT_EQ(nx::plat::setting("trace"), "");
  ::setenv("NX_TRACE", "1", 1);
  EXPECT_EQ(nx::plat::setting("trace"), "1");
  ::setenv("NX_UW_HUD_TEST", "abc", 1);
  EXPECT_EQ(nx::plat::setting("uw_hud_test"), "abc");
  ::setenv("NX_TRACE", "", 1);
  EXPECT_EQ(nx::plat::setting("trace"), "");
  ::unsetenv("NX_TRACE");
}

TEST(Threads, StartJoinAndIds) {
  struct Arg {
    std::uint32_t tid = 0;
    std::uint64_t stack_probe = 0;
  } arg;
  auto fn = [](void* p) {
    auto* a = static_cast<Arg*>(p);
    a->tid = nx::plat::current_thread_id();
    // An 8 MiB local array only fits because start_thread asked for a 64 MiB stack. Writing both
    // ends of it makes stack_probe 1 + 2 = 3.
    volatile char big[8 << 20];  // needs more than the default 8 MiB stack's headroom
    big[0] = 1;
    big[sizeof big - 1] = 2;
    a->stack_probe = big[0] + big[sizeof big - 1];
  };
  auto h = nx::plat::start_thread(fn, &arg, 64ull << 20);
  ASSERT_NE(h, nullptr);
  nx::plat::join_thread(h);
  EXPECT_NE(arg.tid, 0u);
  // The thread's id is nonzero and differs from the test thread's, so current_thread_id is read on
  // the calling thread.
  EXPECT_NE(arg.tid, nx::plat::current_thread_id());
  EXPECT_EQ(arg.stack_probe, 3u);
}

TEST(Clock, SleepWaitsAtLeastAndTinySleepsReturn) {
  auto t0 = nx::plat::monotonic_ns();
  nx::plat::sleep_ns(2'000'000);
  auto t1 = nx::plat::monotonic_ns();
  EXPECT_GE(t1 - t0, 2'000'000u);
  // Sleeps of 50 ns and of a negative length must simply return.
  nx::plat::sleep_ns(50);
  nx::plat::sleep_ns(-5);
  EXPECT_FALSE(nx::plat::wait_vblank());
}

TEST(Clock, ThreadCountersAreRunningTotals) {
  std::uint64_t cpu0, cpu1;
  long f0[2], s0[2], f1[2], s1[2];
  // The test reads f[1] as faults taken when pages are first touched, and s[0] as voluntary
  // switches; the counts are running totals, so later readings must be larger.
  nx::plat::thread_counters(cpu0, f0, s0);
  // Pages of a fresh reservation fault in on first touch (a heap block may not: the
  // allocator can hand back memory it already touched).
  constexpr std::uint64_t kFresh = 0x3E00000000, kFreshSize = 4 << 20;
  ASSERT_TRUE(nx::plat::reserve(kFresh, kFreshSize));
  ASSERT_TRUE(nx::plat::commit(kFresh, kFreshSize));
  // One byte written per 4096-byte page makes each page of the committed range fault in once.
  for (std::uint64_t a = kFresh; a < kFresh + kFreshSize; a += 4096) *reinterpret_cast<volatile char*>(a) = 1;
  nx::plat::sleep_ns(1'000'000);
  nx::plat::thread_counters(cpu1, f1, s1);
  EXPECT_GT(cpu1, cpu0);
  EXPECT_GT(f1[1], f0[1]);  // the touched pages faulted in
  EXPECT_GT(s1[0], s0[0]);  // the sleep switched away voluntarily
}

TEST(PresentHistogram, BinEdges) {
  struct Case {
    std::uint64_t ns;
    int bin;
  } cases[] = {{0, 0},          {13'999'999, 0}, {14'000'000, 1}, {18'999'999, 1}, {19'000'000, 2},
               {24'999'999, 2}, {25'000'000, 3}, {30'999'999, 3}, {31'000'000, 4}, {35'999'999, 4},
               {36'000'000, 5}, {49'999'999, 5}, {50'000'000, 6}, {~0ull, 6}};
  // Each bin's lower edge is inclusive: 14,000,000 ns goes to bin 1 while 13,999,999 stays in bin
  // 0. Everything from 50 ms up, even the largest 64-bit value, lands in bin 6.
  for (const Case& c : cases) EXPECT_EQ(nx::plat::present_interval_bin(c.ns), c.bin) << c.ns;
}

// The first present has no interval: the first line counts 599, the next 600.
TEST(PresentHistogram, LoggedEvery600Presents) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1200; ++i) nx::plat::frame_presented();
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<unsigned long long> totals;
  // Searching again from at + 1 steps past the line just parsed, so each report line is read once.
  for (size_t at = err.find("present intervals over 600: "); at != std::string::npos;
       at = err.find("present intervals over 600: ", at + 1)) {
    unsigned long long b[7];
    ASSERT_EQ(std::sscanf(err.c_str() + at,
                          "present intervals over 600: <14 ms %llu, 14-19 %llu, 19-25 %llu, 25-31 %llu, 31-36 "
                          "%llu, 36-50 %llu, more %llu",
                          &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6]),
              7)
        << err;
    // The seven bins sum to the number of intervals in that window: 599 for the first window and
    // 600 for the second.
    totals.push_back(b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6]);
  }
  EXPECT_EQ(totals, (std::vector<unsigned long long>{599, 600})) << err;
}

TEST(NoOps, AnswerAsCallersExpect) {
  // These calls do no work; the test pins down the neutral answers that callers rely on.
  EXPECT_EQ(nx::plat::write_watch_add(0x1000, 16), 0u);
  EXPECT_TRUE(nx::plat::write_watch_take(12345));
  EXPECT_EQ(nx::plat::write_watch_fault(nullptr), 0u);
  EXPECT_EQ(nx::plat::profile(nullptr, nullptr, 0, 0, ""), 0u);
}
