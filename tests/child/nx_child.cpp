// A small program the tests run in processes of their own. Its arguments are
// commands run in order:
//   log TEXT        logs TEXT
//   longlog N       logs N 'x' characters
//   fatal TEXT      fatal stop with TEXT
//   root            prints the data folder
//   default         prints the default data folder
//   setroot PATH    prints 1 or 0, the result of switching the data folder
//   args            prints each program argument after this one on its own line
//   crash           installs the crash report and writes through a null pointer
//   trap            installs the crash report and runs a trap instruction (SIGILL)
//   crashinlog      installs the crash report; another thread takes the log lock and
//                   blocks in it (NX_LOG names a FIFO whose reader never reads); then
//                   crashes
//   throw           installs the throw tracer, throws and catches one exception
//   watch N         arms the write watch on a variable and writes it N times
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/os/crash.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tests/support/wait.h"

namespace {

volatile std::uint64_t g_watched = 0;
volatile std::uintptr_t g_null = 0;  // opaque to the compiler, so the fault stays

// Not instrumented: under UBSan the store must still fault, not be reported first.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void write_through_null() { *reinterpret_cast<volatile int*>(g_null) = 1; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (cmd == "log") {
      nx::log("%s", arg);
      ++i;
    } else if (cmd == "longlog") {
      nx::log("%s", std::string(std::strtoul(arg, nullptr, 10), 'x').c_str());
      ++i;
    } else if (cmd == "fatal") {
      nx::fatal("%s", arg);
    } else if (cmd == "root") {
      std::printf("%s\n", nx::plat::data_root().c_str());
    } else if (cmd == "default") {
      std::printf("%s\n", nx::plat::default_data_root().c_str());
    } else if (cmd == "setroot") {
      std::printf("%d\n", nx::plat::set_data_root(arg) ? 1 : 0);
      ++i;
    } else if (cmd == "args") {
      auto all = nx::plat::program_args();
      for (size_t k = 1; k < all.size(); ++k) std::printf("%s\n", all[k].c_str());
      return 0;
    } else if (cmd == "crash") {
      nx::plat::install_crash_handler();
      write_through_null();
    } else if (cmd == "trap") {
      nx::plat::install_crash_handler();
      __builtin_trap();
    } else if (cmd == "crashinlog") {
      nx::plat::install_crash_handler();
      // A reader of the log's FIFO that never reads: the log opens it, and its writes
      // block once the pipe is full.
      const int reader = open(nx::plat::env("NX_LOG").value_or("").c_str(), O_RDONLY | O_NONBLOCK);
      if (reader < 0) return 4;
      std::atomic<std::uint32_t> logger{0};
      std::thread([&logger] {
        logger = nx::plat::current_thread_id();
        for (;;) nx::log("%s", std::string(2000, 'x').c_str());
      }).detach();
      // Crash only once that thread sleeps in a write to the full FIFO, holding the log lock.
      if (!nx::test::wait_until([&] { return logger && nx::test::thread_sleeps(logger); })) {
        std::fprintf(stderr, "crashinlog: the logging thread never blocked\n");
        return 3;
      }
      write_through_null();
    } else if (cmd == "throw") {
      nx::plat::install_throw_tracer();
      try {
        throw std::runtime_error("traced");
      } catch (const std::exception& e) {
        std::printf("caught %s\n", e.what());
      }
    } else if (cmd == "watch") {
      unsigned long n = std::strtoul(arg, nullptr, 10);
      ++i;
      std::printf("armed %d\n", nx::plat::arm_write_watch(reinterpret_cast<std::uint64_t>(&g_watched)) ? 1 : 0);
      std::fflush(stdout);
      for (unsigned long k = 1; k <= n; ++k) g_watched = k;
    } else {
      std::fprintf(stderr, "nx_child: unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
