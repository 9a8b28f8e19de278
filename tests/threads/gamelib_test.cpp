// Guest threads of the synthetic game library, through the real supervisor calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/gamelib.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/threads/guest.h"

namespace nx::test {
namespace {

// Mirrors the record of tests/gamelib/lib/thread_guest.cpp.
struct Shared {
  // The order and types of these fields must match the guest's record, which reads them by offset.
  u32 mutex, cv, counter, target, iterations, quiet_cv, first_wait_result, waiter_saw, cancel_result,
      blocked_ready, after_exit, join_result, workers, threads_made;
  u64 stacks;
};

void load_game() {
  // Static, so the game data is written and the modules loaded once per process, and the directory
  // stays in place for later tests.
  static TempDir dir;
  static const bool loaded = [] {
    write_game_data(dir.path());
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    guest_setup();
    const GameLib* lib = game_lib();
    const ModuleInfo* infos[] = {lib->main, lib->sdk};
    load_modules(infos, 2, dir.path() + "/analysis");
    return true;
  }();
  (void)loaded;
}

TEST(GuestThreads, ContendCancelTimeOutAndExit) {
  load_game();
  u64 fn = find_symbol("thr_run");
  ASSERT_NE(fn, 0u);
  // Placed in kernel-allocated memory, aligned to 64, so guest code can reach it through the
  // address passed in x0.
  auto* s = reinterpret_cast<Shared*>(kernel_alloc(sizeof(Shared), 64));
  s->workers = 4;
  s->iterations = 500;
  // 4 workers times 500 iterations is 2000 increments.
  s->target = s->workers * s->iterations;
  // Eight 64 KiB stacks, aligned to 4096.
  s->stacks = kernel_alloc(0x10000 * 8, 0x1000);
  // Recorded before the call so the loop at the end checks only handles the guest made.
  u32 first_handle = kstate::g_next_handle;
  CPU& cpu = *current_cpu();
  cpu.x[0] = reinterpret_cast<u64>(s);
  call(cpu, fn);

  EXPECT_EQ(s->join_result, 0u);
  EXPECT_EQ(s->counter, s->target);
  EXPECT_EQ(s->waiter_saw, s->target);
  EXPECT_EQ(s->first_wait_result, 0xEA01u);
  EXPECT_EQ(s->cancel_result, 0xEC01u);
  EXPECT_EQ(s->after_exit, 0u);
  EXPECT_EQ(s->mutex, 0u);
  EXPECT_EQ(s->threads_made, 6u);
  // Every handle the guest made is closed again.
  for (u32 h = first_handle; h < kstate::g_next_handle; ++h) EXPECT_EQ(handle_get(h), nullptr) << h;
}

}  // namespace
}  // namespace nx::test
