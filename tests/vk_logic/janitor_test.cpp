// The janitor thread at process exit: no device, jobs of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "nvn/device/nvn_janitor.h"
#include "platform/os/plat.h"

namespace nx::nvn {
namespace {

std::atomic<bool> g_exiting{false};

void mark_exiting() { g_exiting.store(true); }

// A job still running when exit begins finishes before exit goes on to the statics
// (the Vulkan loader's and driver's) that jobs use.
TEST(JanitorDeath, ExitWaitsForTheRunningJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        janitor_run([] {
          while (!g_exiting.load()) plat::yield();
          plat::sleep_ns(50'000'000);  // an exit that does not wait is long gone by now
          std::fprintf(stderr, "the job finished\n");
          std::fflush(stderr);
        });
        std::atexit(mark_exiting);  // runs first: the job is mid-way when exit begins
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the job finished");
}

}  // namespace
}  // namespace nx::nvn
