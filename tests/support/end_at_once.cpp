// For test programs whose threads never stop (the window thread, the Vulkan janitor):
// once every result is printed the process ends at once, as the program does, and no
// exit handler (X11's, SDL's or the Vulkan driver's own) runs under them. A folder adds
// this file to its test program in its tests.cmake (and may define the hook in
// tests/support/end_at_once.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/child.h"
#include "tests/support/end_at_once.h"

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

class EndAtOnce : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (nx::test::before_end_at_once) nx::test::before_end_at_once();
    nx::test::remove_live_temp_dirs();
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
