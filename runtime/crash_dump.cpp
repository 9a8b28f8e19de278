#include "runtime/crash_dump.h"

#include "runtime/backtrace.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx {

namespace {
constexpr int kBacktraceFrames = 24;
}

// Runs inside the crash and watch signal handlers: every line goes through
// crash_line, which never waits for the log lock.
void crash_dump_guest() {
  CPU* cpu = current_cpu();
  if (!cpu) return;  // a host thread that runs no guest thread
  // Fixed buffers only: the crash may have come from inside the allocator.
  char where[512];
  crash_line("  guest lr %s  sp %llx  tpidr %llx  tpidrro %llx", describe(cpu->x[30], where, sizeof where),
             (unsigned long long)cpu->sp, (unsigned long long)cpu->tpidr, (unsigned long long)cpu->tpidrro);
  u64 words[32];
  for (int i = 0; i < 31; ++i) words[i] = cpu->x[i];
  words[31] = cpu->sp;
  for (int i = 0; i < 32; i += 4)
    crash_line("  x%-2d %016llx %016llx %016llx %016llx", i, (unsigned long long)words[i],
               (unsigned long long)words[i + 1], (unsigned long long)words[i + 2], (unsigned long long)words[i + 3]);
  // The guest frame-pointer chain, as nx::backtrace walks it.
  crash_line("  at lr %s", describe(cpu->x[30], where, sizeof where));
  // The crash may have come while this thread held the region map's lock: never wait.
  walk_frames(
      cpu->x[29], kBacktraceFrames, 0, false,
      [](int i, u64 fp, u64 ret) {
        char at[512];
        crash_line("  #%-2d %s  (fp %llx)", i, describe(ret, at, sizeof at), (unsigned long long)fp);
      },
      /*no_wait=*/true);
}

}  // namespace nx
