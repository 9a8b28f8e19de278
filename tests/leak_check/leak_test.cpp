#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
extern "C" {  // the header declares C functions without saying so
#include <X11/extensions/extutil.h>
}

#include <thread>

// Leaks on purpose: the AddressSanitizer lane must report our own leak and not the one a
// system library makes (tests.cmake).
namespace {

char* volatile g_kept = nullptr;
XExtensionInfo* volatile g_library_kept = nullptr;

[[gnu::noinline]] void leak_on_purpose() {
  g_kept = new char[48];
  g_kept = nullptr;
}

// Memory libXext allocates and this program never gives back, as an extension's
// bookkeeping kept until the process ends is.
[[gnu::noinline]] void library_leaks() {
  g_library_kept = XextCreateExtension();
  g_library_kept = nullptr;
}

TEST(LeakCheck, LeaksOnPurpose) {
  // On threads of their own, so no stale copy of a pointer stays on the main stack or in
  // its registers where the leak scan would find it.
  std::thread(leak_on_purpose).join();
  std::thread(library_leaks).join();
}

}  // namespace
