// A program that crashes while the allocator is taken, for the crash report's test.
// It puts its own malloc, calloc, realloc and free in front of the C library's: while
// the "allocator lock" is held, any allocation (the report's included) would wait
// forever in a real allocator; here it ends the process at once with status 97, so
// the test fails fast instead of hanging. Commands, run in order:
//   log TEXT        logs TEXT (the log file is then open)
//   guest           makes this thread a guest thread whose link register names a
//                   replaced function with a long name
//   inmalloc        crashes inside malloc, holding its lock
//   beside          another thread takes the allocator lock and keeps it; then this
//                   thread crashes outside the allocator
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os/crash.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/thread.h"

namespace {

std::atomic<bool> g_lock_held{false};
std::atomic<bool> g_crash_in_malloc{false};
volatile std::uintptr_t g_null = 0;

[[gnu::noinline, gnu::no_sanitize("undefined")]] void write_through_null() {
  *reinterpret_cast<volatile int*>(g_null) = 1;
}

void take_the_lock() {
  if (g_lock_held.load()) {
    static const char text[] = "heap_child: allocation while the allocator lock is held\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    _exit(97);
  }
  if (g_crash_in_malloc.exchange(false)) {
    g_lock_held = true;
    write_through_null();
  }
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  take_the_lock();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  take_the_lock();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  take_the_lock();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p) take_the_lock();
  __libc_free(p);
}
}
#endif

namespace {
void guest_target(nx::CPU&) {}
}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  std::puts("no interposer");  // the sanitizer's allocator stands in front of ours
  return 0;
#endif
  nx::plat::install_crash_handler();
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    if (cmd == "log" && i + 1 < argc) {
      nx::log("%s", argv[++i]);
    } else if (cmd == "guest") {
      nx::memory_init();
      nx::create_main_thread(0x10000);
      static nx::HleRegistrar reg("a_replaced_function_with_a_long_name", nx::hle_fn<guest_target>);
      nx::current_cpu()->x[30] = nx::hle_address("a_replaced_function_with_a_long_name");
    } else if (cmd == "inmalloc") {
      g_crash_in_malloc = true;
      void* p = std::malloc(16);
      std::printf("not crashed %p\n", p);
      return 1;
    } else if (cmd == "beside") {
      std::thread([] {
        g_lock_held = true;
        for (;;) pause();
      }).detach();
      while (!g_lock_held) nx::plat::yield();
      write_through_null();
      return 1;
    } else {
      std::fprintf(stderr, "heap_child: unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
