// Hang diagnostics: backtraces, thread reports, request files, the hang check and
// the stall sampler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "nvn/front/frame_counter.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hang.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"
#include "tests/threads/guest.h"

namespace nx::test {
namespace {

constexpr u64 kMs = 1'000'000;

std::string hex(u64 v) {
  char b[32];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A committed, readable page of the heap region that stands in for a guest stack.
u64 stack_page() {
  static const u64 page = [] {
    guest_setup();
    u64 a = kHeapBase + 0x100000;
    EXPECT_TRUE(commit(a, 0x2000));
    vm_set(a, 0x2000, kMemNormal, kPermR | kPermW);
    return a;
  }();
  return page;
}

void put(u64 address, u64 value) { std::memcpy(reinterpret_cast<void*>(address), &value, 8); }

class Hang : public ::testing::Test {
 protected:
  void SetUp() override { guest_setup(); }
};

TEST_F(Hang, BacktraceFollowsTheFramePointerChain) {
  u64 s = stack_page();
  put(s + 0x00, s + 0x40);  // frame 0 -> frame 1
  put(s + 0x08, 0x1111110);
  put(s + 0x40, s + 0x80);
  put(s + 0x48, 0x2222220);
  put(s + 0x80, 0);  // end of the chain
  put(s + 0x88, 0x3333330);
  CPU cpu{};
  cpu.x[29] = s;
  cpu.x[30] = 0xABC0;
  testing::internal::CaptureStderr();
  backtrace(cpu);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  at lr abc0"), std::string::npos) << err;
  EXPECT_NE(err.find("  #0  1111110  (fp " + hex(s) + ")"), std::string::npos) << err;
  EXPECT_NE(err.find("  #1  2222220  (fp " + hex(s + 0x40) + ")"), std::string::npos) << err;
  EXPECT_NE(err.find("  #2  3333330  (fp " + hex(s + 0x80) + ")"), std::string::npos) << err;
  EXPECT_EQ(count(err, "  #"), 3u) << err;
}

// Frame pointers into memory the region map shows unreadable end the walk instead
// of crashing: a free page, the inaccessible modules region, the kernel region, a
// record straddling the end of the readable range, and unaligned or zero pointers.
TEST_F(Hang, BacktraceStopsAtUnreadableMemory) {
  u64 s = stack_page();
  const u64 ends[] = {0x1000, kModulesBase + 0x1000, kKernelBase + 0x10000, s + 0x2000 - 8, s + 4, 0};
  for (u64 end : ends) {
    put(s, end);
    put(s + 8, 0x1111110);
    CPU cpu{};
    cpu.x[29] = s;
    testing::internal::CaptureStderr();
    backtrace(cpu);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "  #"), 1u) << hex(end) << "\n" << err;
  }
  EXPECT_FALSE(guest_readable(0x1000, 16));
  EXPECT_FALSE(guest_readable(kThunkBase, 8));
  EXPECT_FALSE(guest_readable(kAddressSpaceEnd - 8, 16));
  EXPECT_FALSE(guest_readable(~0ull - 4, 16));
  EXPECT_TRUE(guest_readable(s, 0x2000));
  EXPECT_FALSE(guest_readable(s, 0x2001));
}

TEST_F(Hang, BacktraceOfALoopingChainStopsAfter24Frames) {
  u64 s = stack_page();
  put(s + 0x100, s + 0x100);  // points at itself
  put(s + 0x108, 0x4444440);
  CPU cpu{};
  cpu.x[29] = s + 0x100;
  testing::internal::CaptureStderr();
  backtrace(cpu);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "  #"), 24u);
  EXPECT_NE(err.find("  #23 4444440"), std::string::npos) << err;
}

TEST_F(Hang, ReportSaysWhereEachThreadWaits) {
  // Guest memory, as the guest's own mutex words are.
  u32* words = reinterpret_cast<u32*>(stack_page() + 0x1000);
  u32 &mutex = words[0], &key = words[1], &word = words[2];
  mutex = key = 0;
  word = 3;
  std::atomic<bool> stop{false}, busy_running{false};
  u32 me = my_tag();
  Guest on_cv = spawn([&](CPU& cpu) {
    u32 tag = my_tag();
    guest_lock(&mutex, tag);
    cpu.x[30] = 0x6660;
    guest_cond_wait(&mutex, &key, tag, -1);
    guest_unlock(&mutex, tag);
  });
  ASSERT_TRUE(eventually([&] { return kstate::g_cv_waiters.size() == 1; }));
  guest_lock(&mutex, me);
  Guest on_mutex = spawn([&](CPU& cpu) {
    cpu.x[30] = 0x5550;
    guest_lock(&mutex, my_tag());
    guest_unlock(&mutex, my_tag());
  });
  Guest on_addr = spawn([&](CPU& cpu) {
    cpu.x[30] = 0x7770;
    wait_for_address(addr(&word), 2, 3, -1);
  });
  Guest busy = spawn([&](CPU& cpu) {
    cpu.x[30] = 0x8880;
    busy_running = true;
    while (!stop) plat::sleep_ns(100'000);
  });
  ASSERT_TRUE(eventually([&] {
    return busy_running && kstate::g_mutex_waiters.size() == 1 && kstate::g_addr_waiters.size() == 1;
  }));

  testing::internal::CaptureStderr();
  report_threads();
  std::string err = testing::internal::GetCapturedStderr();
  auto line = [&](const Guest& g, const std::string& state) {
    return "hang: thread " + hex(g.thread->id) + " (handle " + hex(g.handle()) + ", entry hle:test.run_body): " +
           state;
  };
  EXPECT_NE(err.find(line(on_mutex, "waits for mutex " + hex(addr(&mutex)))), std::string::npos) << err;
  char word_line[64];
  std::snprintf(word_line, sizeof word_line, "  mutex word %08x (owner handle %x)", me | kMutexHasWaiters, me);
  EXPECT_NE(err.find(word_line), std::string::npos) << err;
  EXPECT_NE(err.find(line(on_cv, "waits on condvar " + hex(addr(&key)))), std::string::npos) << err;
  EXPECT_NE(err.find(line(on_addr, "waits on address " + hex(addr(&word)))), std::string::npos) << err;
  EXPECT_NE(err.find(line(busy, "running (guest code or a host call) 0")), std::string::npos) << err;
  EXPECT_NE(err.find("  at lr 8880"), std::string::npos) << err;

  // With the kernel lock held elsewhere the report reads without it.
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<KernelLock> lk(kstate::g_k);
    holding = true;
    while (!release) plat::sleep_ns(1'000'000);
  });
  while (!holding) plat::sleep_ns(100'000);
  testing::internal::CaptureStderr();
  report_threads();
  err = testing::internal::GetCapturedStderr();
  release = true;
  holder.join();
  EXPECT_NE(err.find("hang: kernel lock held by someone, reading without it"), std::string::npos) << err;
  EXPECT_NE(err.find(line(on_mutex, "running (guest code or a host call) 0")), std::string::npos) << err;

  stop = true;
  signal_process_wide_key(addr(&key), -1);
  guest_unlock(&mutex, me);
  signal_to_address(addr(&word), 0, 0, -1);
  for (const Guest* g : {&on_mutex, &on_cv, &on_addr, &busy}) ASSERT_TRUE(join(*g));
  testing::internal::CaptureStderr();
  report_threads();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(hex(busy.thread->id) + " (handle"), std::string::npos) << "exited threads are not listed";
}

TEST_F(Hang, DumpThreadsRequestFile) {
  TempDir dir;
  write_file(dir / "dump_threads", "");
  testing::internal::CaptureStderr();
  hang::serve_requests(dir.path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("hang: thread dump requested"), std::string::npos);
  // The main guest thread is listed.
  EXPECT_NE(err.find("hang: thread " + hex(self_thread()->id) + " (handle"), std::string::npos) << err;
  EXPECT_FALSE(file_exists(dir / "dump_threads"));
  testing::internal::CaptureStderr();
  hang::serve_requests(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Hang, ProfileRequestFile) {
  TempDir dir;
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {{"0", 10}, {"3", 3}, {"nonsense", 10}, {"-4", 10}, {"", 10}};
  for (const Case& c : cases) {
    write_file(dir / "profile", c.text);
    testing::internal::CaptureStderr();
    hang::serve_requests(dir.path());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("profile: thread " + hex(self_thread()->id) + " is host tid " +
                       std::to_string(plat::current_thread_id()) + " (entry 0)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" threads for " + std::to_string(c.seconds) + " s"), std::string::npos) << c.text << err;
    EXPECT_NE(err.find("profile: not available on this platform"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(dir / "profile"));
  }
}

TEST(HangCheck, FiresOnceAfterFiveSecondsWithoutAFrame) {
  constexpr u64 s = 1'000'000'000;
  hang::HangCheck c(0);
  // No frame ever: loading is not a hang.
  EXPECT_FALSE(c.step(0, 6 * s, false));
  EXPECT_FALSE(c.step(0, 60 * s, false));
  EXPECT_FALSE(c.step(1, 61 * s, false));
  EXPECT_FALSE(c.step(1, 66 * s, false));  // exactly 5 s: not more than
  EXPECT_TRUE(c.step(1, 66 * s + 1, false));
  EXPECT_EQ(c.last_frame(), 1u);
  EXPECT_FALSE(c.step(1, 80 * s, false));  // disarmed
  EXPECT_FALSE(c.step(2, 81 * s, false));  // frames again: re-armed
  EXPECT_TRUE(c.step(2, 87 * s, false));
  // Minimised: the clock restarts however long frames stop.
  EXPECT_FALSE(c.step(3, 90 * s, false));
  for (u64 t = 91; t < 200; t += 1) EXPECT_FALSE(c.step(3, t * s, true));
  EXPECT_FALSE(c.step(3, 204 * s, false));
  EXPECT_TRUE(c.step(3, 205 * s, false));
}

// Guest threads parked with a known link register for the sampler to find.
class Stall : public Hang {
 protected:
  void SetUp() override {
    Hang::SetUp();
    word_ = 1;
    parked_ = spawn([&](CPU& cpu) {
      cpu.x[30] = 0x9990;
      wait_for_address(addr(&word_), 2, 1, -1);
    });
    ASSERT_TRUE(eventually([&] { return kstate::g_addr_waiters.size() == 1; }));
  }
  void TearDown() override {
    signal_to_address(addr(&word_), 0, 0, -1);
    EXPECT_TRUE(join(parked_));
  }
  std::string run(hang::StallSampler& s, u64 frame, u64 from, u64 to) {
    testing::internal::CaptureStderr();
    for (u64 t = from; t <= to; t += 5 * kMs) s.step(frame, t, false);
    return testing::internal::GetCapturedStderr();
  }
  alignas(4) static inline u32 word_;
  Guest parked_;
};

TEST_F(Stall, ShortHitchSamplesButDoesNotReport) {
  hang::StallSampler s(0, 0);
  s.step(1, 0, false);
  std::string err = run(s, 1, 5 * kMs, 80 * kMs);
  EXPECT_GT(s.sample_count(), 0u);
  testing::internal::CaptureStderr();
  s.step(2, 85 * kMs, false);
  err += testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("stall:"), std::string::npos) << err;
  EXPECT_EQ(s.sample_count(), 0u);
}

// A stall is reported from 101 ms on: 1 ns less is a hitch.
TEST_F(Stall, ReportNeedsAStallOfAtLeast101Ms) {
  for (u64 end : {100'999'999ull, 101'000'000ull}) {
    SCOPED_TRACE(end);
    hang::StallSampler s(0, 0);
    s.step(1, 0, false);
    std::string err = run(s, 1, 5 * kMs, 100 * kMs);
    ASSERT_GT(s.sample_count(), 0u);
    testing::internal::CaptureStderr();
    s.step(2, end, false);
    err += testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "stall:"), end >= 101 * kMs ? 1u : 0u) << err;
    if (end >= 101 * kMs) {
      EXPECT_NE(err.find("stall: 101 ms without a frame after frame 1; where the threads were:"), std::string::npos)
          << err;
    }
  }
}

TEST_F(Stall, LongStallReportsTheMostFrequentPlaceWhenFramesResume) {
  hang::StallSampler s(0, 0);
  s.step(7, 0, false);
  std::string err = run(s, 7, 5 * kMs, 100 * kMs);
  // The parked thread moves on for a few samples: the report keeps the majority.
  parked_.thread->cpu.x[30] = 0x9900;  // (it is asleep; only the sampler reads it)
  err += run(s, 7, 105 * kMs, 115 * kMs);
  parked_.thread->cpu.x[30] = 0x9990;
  err += run(s, 7, 120 * kMs, 150 * kMs);
  EXPECT_EQ(err.find("stall:"), std::string::npos) << "nothing before frames resume";
  testing::internal::CaptureStderr();
  s.step(8, 155 * kMs, false);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("stall: 155 ms without a frame after frame 7; where the threads were:"), std::string::npos)
      << err;
  // Samples from 60 ms to 150 ms every 5 ms: 19, three of them elsewhere.
  EXPECT_NE(err.find("  thread " + hex(parked_.thread->id) + ": 9990 (16 of 19 samples)"), std::string::npos)
      << err;
  EXPECT_EQ(count(err, "stall:"), 1u);
}

// A software renderer presents a frame every 150 ms, each a stall: one report every
// 10 s, the next saying how many were only counted since.
TEST_F(Stall, ASlowPresenterIsReportedOnceEvery10SWithTheCountSince) {
  hang::StallSampler s(0, 0);
  s.step(1, 0, false);
  u64 frame = 1;
  testing::internal::CaptureStderr();
  for (u64 t = 5 * kMs; t <= 25'000 * kMs; t += 5 * kMs) {
    if (t % (150 * kMs) == 0) ++frame;
    s.step(frame, t, false);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "; where the threads were:\n"), 3u) << err;
  EXPECT_EQ(count(err, "  thread " + hex(parked_.thread->id) + ": 9990 ("), 3u) << err;
  // At 150 ms, 10.2 s and 20.25 s: the first frames 10 s after the report before.
  const std::string folded = "stall: 66 more since the last report (one report every 10 s at most)\n";
  const size_t first = err.find("stall: 150 ms without a frame after frame 1; where the threads were:\n");
  const size_t fold1 = err.find(folded);
  const size_t second = err.find("stall: 150 ms without a frame after frame 68; where the threads were:\n");
  const size_t fold2 = err.find(folded, fold1 + 1);
  const size_t third = err.find("stall: 150 ms without a frame after frame 135; where the threads were:\n");
  ASSERT_NE(third, std::string::npos) << err;
  EXPECT_TRUE(first < fold1 && fold1 < second && second < fold2 && fold2 < third) << err;
  EXPECT_EQ(count(err, "stall:"), 5u) << err;
}

TEST_F(Stall, NoFrameYetOrMinimisedNeverReports) {
  hang::StallSampler s(0, 0);
  std::string err = run(s, 0, 5 * kMs, 300 * kMs);  // loading: no frame seen
  EXPECT_EQ(s.sample_count(), 0u);
  testing::internal::CaptureStderr();
  s.step(1, 305 * kMs, false);
  for (u64 t = 310; t < 600; t += 5) s.step(1, t * kMs, true);  // minimised
  s.step(1, 600 * kMs, false);
  err += testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("stall:"), std::string::npos) << err;
  EXPECT_EQ(s.sample_count(), 0u);
}

TEST_F(Stall, OneTimeChainDump) {
  u64 st = stack_page();
  put(st + 0x200, st + 0x240);  // growing chain of two frames, then a smaller fp
  put(st + 0x208, 0xA0);
  put(st + 0x240, st + 0x100);
  put(st + 0x248, 0xB0);
  parked_.thread->cpu.x[29] = st + 0x200;
  hang::StallSampler s(0, 20 * kMs);
  std::string err = run(s, 0, 5 * kMs, 40 * kMs);
  EXPECT_NE(err.find("threads: " + hex(parked_.thread->id) + " 9990 < a0 < b0\n"), std::string::npos) << err;
  EXPECT_EQ(count(err, "threads: " + hex(parked_.thread->id)), 1u);
}

// The real threads in a process of their own: a "dump_threads" file is served,
// and a stall of the frame counter is reported once frames resume.
TEST(HangChild, WatchdogAndSamplerRun) {
  if (!std::getenv("NX_HANG_CHILD")) GTEST_SKIP() << "runs as a child of HangProcess";
  guest_setup();
  alignas(4) static u32 word = 1;
  Guest parked = spawn([&](CPU& cpu) {
    cpu.x[30] = 0xCAFE0;
    wait_for_address(addr(&word), 2, 1, -1);
  });
  ASSERT_TRUE(eventually([&] { return kstate::g_addr_waiters.size() == 1; }));
  const std::string log = plat::data_root() + "/nx.log";
  auto logged = [&](const std::string& text) { return read_file(log).find(text) != std::string::npos; };
  write_file(plat::data_root() + "/dump_threads", "");
  kernel_init();
  // The watchdog looks once a second; a busy machine may make it later. The dump is
  // logged after the request file is deleted.
  EXPECT_TRUE(wait_until([&] { return logged("waits on address"); }));
  // A stall the sampler sees: frames stop for longer each time until one is reported
  // (a busy machine may start the sampler late, or run it seldom).
  u64 frame = 1;
  for (u64 stall_ms : {300, 1000, 3000, 10000}) {
    g_frame = frame;
    plat::sleep_ns(stall_ms * kMs);
    g_frame = frame + 1;
    if (wait_until([&] { return logged("without a frame after frame "); }, 2000)) break;
    frame += 2;
  }
  // The report's lines follow its heading.
  EXPECT_TRUE(wait_until([&] { return logged(": cafe0 ("); }));
  // End as the program does, at once: the diagnostic threads never stop, and static
  // destructors must not run under them.
  plat::exit_process(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(HangProcess, RequestedDumpAndStallReport) {
  TempDir dir;
  auto r = run_child(std::filesystem::read_symlink("/proc/self/exe").string(), {"--gtest_filter=HangChild.*"}, {"NX_HANG_CHILD=1", "NX_DATA_ROOT=" + dir.path()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("hang: thread dump requested"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("waits on address"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("without a frame after frame [0-9]+; where the threads were:")))
      << r.err;
  EXPECT_NE(r.err.find(": cafe0 ("), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir / "dump_threads"));
}

}  // namespace
}  // namespace nx::test
