// Device threads never stop: once every result is printed this process saves the
// pipeline files and ends at once, as the program does, so no static is destroyed
// under a running thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "nvn/device/nvn_vk.h"

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

class EndAtOnce : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    nx::nvn::flush_pipeline_cache();
    std::fflush(stdout);
    std::fflush(stderr);
    if (__lsan_do_leak_check) __lsan_do_leak_check();  // a leak still fails the run
    _exit(unit.Passed() ? 0 : 1);
  }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndAtOnce);
  return true;
}();

}  // namespace
