// The compile pool and the writer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nvn/resources/nvn_pipeline_pool.h"
#include "platform/os/plat.h"
#include "tests/support/wait.h"

namespace nx::nvn {
namespace {

// At exit the jobs already running finish before the process's statics go, and queued
// ones are dropped. Run in a process of its own: the report is an exit handler made
// before the pool's, so it runs after the pool has closed.
std::atomic<int> g_exit_started{0}, g_exit_finished{0}, g_exit_queued_ran{0};
std::atomic<bool> g_exiting{false};
std::atomic<std::uint32_t> g_exiter{0};

void report_at_exit() {
  std::fprintf(stderr, "running jobs finished: %d of %d, queued jobs run: %d\n", g_exit_finished.load(),
               g_exit_started.load(), g_exit_queued_ran.load());
}

TEST(Pool, ExitWaitsForRunningJobsAndDropsQueuedOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int workers = int(compile_threads_for(std::thread::hardware_concurrency()));
  const std::string want = "running jobs finished: " + std::to_string(workers) + " of " +
                           std::to_string(workers) + ", queued jobs run: 0";
  EXPECT_EXIT(
      {
        std::atexit(report_at_exit);
        for (int i = 0; i < workers; ++i)
          run_on_pool([] {
            ++g_exit_started;
            while (!g_exiting) std::this_thread::yield();
            // Done only once the exiting thread sleeps, in the pool's wait at exit: a job
            // done sooner frees its worker for a queued job while the pool is still open,
            // when the exit is slow to get there on a busy machine.
            nx::test::wait_until([] { return nx::test::thread_sleeps(g_exiter); });
            ++g_exit_finished;
          });
        for (int i = 0; i < workers; ++i) run_on_pool([] { ++g_exit_queued_ran; });
        while (g_exit_started < workers) std::this_thread::yield();
        g_exiter = plat::current_thread_id();
        g_exiting = true;
        std::exit(0);
      },
      testing::ExitedWithCode(0), want);
}

TEST(Pool, ThreadCounts) {
  const std::pair<u32, u32> cases[] = {{0, 2}, {1, 2}, {4, 2}, {5, 3}, {8, 6}, {14, 12}, {32, 12}};
  for (auto [h, n] : cases) EXPECT_EQ(compile_threads_for(h), n) << h;
}

TEST(Pool, RunParallelRunsEveryJobAndTicksWhileWaiting) {
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> jobs;
  for (int i = 0; i < 20; ++i) jobs.push_back([&] { ++ran; });
  run_parallel(jobs, {});
  EXPECT_EQ(ran, 20);

  // The jobs finish only after three ticks, so the tick runs at least that often and
  // never after the last job finished.
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  bool finished = false;
  std::vector<std::function<void()>> held = {[&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ticks >= 3 || !async_pipelines(); });
    finished = true;
  }};
  run_parallel(held, [&] {
    std::lock_guard<std::mutex> lock(m);
    if (async_pipelines()) {
      EXPECT_FALSE(finished);
    }
    ++ticks;
    cv.notify_all();
  });
  EXPECT_TRUE(finished);
  if (async_pipelines()) {
    EXPECT_GE(ticks, 3);
  } else {
    EXPECT_EQ(ticks, 1);
  }
}

TEST(Pool, RunParallelWithNoJobsReturnsAtOnce) {
  int ticks = 0;
  run_parallel({}, {});
  run_parallel({}, [&] { ++ticks; });
  EXPECT_EQ(ticks, 0);
}

TEST(Pool, BatchesOfTinyJobsBackToBackEachRunOnce) {
  // Batches of every size up to twice the workers, each one's jobs living only for its
  // call, one straight after another.
  std::atomic<int> ran{0};
  for (int round = 0; round < 300; ++round) {
    auto jobs = std::make_unique<std::vector<std::function<void()>>>();
    for (int i = 0; i < 1 + round % 13; ++i) jobs->push_back([&] { ++ran; });
    const int before = ran;
    run_parallel(*jobs, {});
    ASSERT_EQ(ran, before + 1 + round % 13);
  }
}

TEST(Pool, BackgroundWritesRunInOrderAndAreWaitedFor) {
  wait_background_writes();  // nothing queued yet: returns at once
  std::vector<int> order;
  std::atomic<bool> release{false};
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  background_write([&] {
    ran_on = std::this_thread::get_id();
    while (async_pipelines() && !release) std::this_thread::yield();
    order.push_back(1);
  });
  background_write([&] { order.push_back(2); });
  release = true;
  wait_background_writes();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ran_on == caller, !async_pipelines());
}

}  // namespace
}  // namespace nx::nvn
