#include <gtest/gtest.h>

#include <thread>

// Leaks on purpose: the AddressSanitizer lane must report this (tests.cmake).
namespace {

char* volatile g_kept = nullptr;

[[gnu::noinline]] void leak_on_purpose() {
  g_kept = new char[48];
  g_kept = nullptr;
}

TEST(LeakCheck, LeaksOnPurpose) {
  // On a thread of its own, so no stale copy of the pointer stays on the main stack or in
  // its registers where the leak scan would find it.
  std::thread(leak_on_purpose).join();
}

}  // namespace
