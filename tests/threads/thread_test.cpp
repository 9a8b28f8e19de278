// Guest threads: start, exit, waits on objects, cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/threads/guest.h"

namespace nx::test {
namespace {

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { guest_setup(); }
};

TEST_F(Threads, MadeWithItsRegistersAndThreadLocalMemory) {
  auto t = new_thread(0x1234, 77, 0x6800010000, 12, 2);
  EXPECT_GE(t->handle, kFirstHandle);
  EXPECT_GE(t->id, kFirstThreadId);
  EXPECT_EQ(t->cpu.x[0], 77u);
  EXPECT_EQ(t->cpu.sp, 0x6800010000u);
  EXPECT_EQ(t->cpu.exclusive, ~0ull);
  EXPECT_EQ(t->priority, 12);
  EXPECT_EQ(t->core, 2);
  EXPECT_FALSE(t->started);
  EXPECT_NE(t->cpu.tpidr, 0u);
  EXPECT_EQ(t->cpu.tpidrro, t->tls_page);
  u64 block;
  std::memcpy(&block, reinterpret_cast<void*>(t->tls_page + 0x1F0), 8);
  EXPECT_EQ(block, t->cpu.tpidr);
  EXPECT_EQ(handle_get(t->handle), t);
  auto again = new_thread(0x1234, 0, 0, 44, 0);
  EXPECT_EQ(again->id, t->id + 1);
}

TEST_F(Threads, MainThreadIsTheCallingHostThread) {
  KThread* self = self_thread();
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(self->started);
  EXPECT_EQ(self->priority, 44);
  EXPECT_EQ(self->host_id, plat::current_thread_id());
  EXPECT_EQ(handle_get(kCurrentThreadHandle).get(), self);
  // Its stack is in the region map as a stack.
  auto r = vm_query(self->cpu.sp - 8);
  EXPECT_EQ(r.state, 0xBu);
  EXPECT_EQ(r.perm, 3u);
}

TEST_F(Threads, RunsEntryOnItsOwnRegisterFileAndSignalsOnReturn) {
  std::atomic<u64> seen_arg{0}, seen_id{0};
  std::atomic<bool> own_cpu{false};
  std::string name;
  Guest g = spawn([&](CPU& cpu) {
    own_cpu = current_cpu() == &cpu;
    seen_id = self_thread()->id;
    char buf[32] = {};
    std::FILE* f = std::fopen("/proc/thread-self/comm", "r");
    if (f) {
      if (std::fgets(buf, sizeof buf, f)) name = buf;
      std::fclose(f);
    }
  });
  ASSERT_TRUE(join(g));
  EXPECT_TRUE(own_cpu);
  EXPECT_EQ(seen_id, g.thread->id);
  char expect[32];
  std::snprintf(expect, sizeof expect, "g%llx\n", static_cast<unsigned long long>(g.thread->id));
  EXPECT_EQ(name, expect);
  EXPECT_TRUE(g.thread->signaled());
  EXPECT_NE(g.thread->host_id, 0u);
  (void)seen_arg;
}

// Exit from deep inside guest code ends the thread at once: nothing after the call
// runs, host frames in between are unwound by our own exception, and waiters wake.
TEST_F(Threads, ExitEndsTheThreadFromInsideNestedCalls) {
  std::atomic<int> after{0}, unwound{0};
  struct Frame {
    std::atomic<int>& n;
    ~Frame() { ++n; }
  };
  Guest g = spawn([&](CPU&) {
    Frame f{unwound};
    [&] {
      Frame inner{unwound};
      exit_thread();
    }();
    ++after;
  });
  ASSERT_TRUE(join(g));
  EXPECT_EQ(after, 0);
  EXPECT_EQ(unwound, 2);
  EXPECT_TRUE(g.thread->exited);
}

TEST_F(Threads, StartingTwiceRunsOneHostThread) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  Guest g = spawn([&](CPU&) {
    ++runs;
    while (!release) plat::sleep_ns(100'000);
  });
  EXPECT_EQ(start_thread(g.handle()), 0xFA01u);
  release = true;
  ASSERT_TRUE(join(g));
  EXPECT_EQ(start_thread(g.handle()), 0xFA01u);  // also after it ended
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(start_thread(0x7FFFFFF0), 0xE401u);
  auto ev = std::make_shared<KEvent>(std::make_shared<EventState>());
  EXPECT_EQ(start_thread(handle_add(ev)), 0xE401u);
}

TEST_F(Threads, WaitOnNothing) {
  CPU& cpu = *current_cpu();
  EXPECT_EQ(svc_wait_synchronization(cpu, 0, 0, 0), 0xEA01u);
  EXPECT_EQ(svc_wait_synchronization(cpu, 0, 0, 2'000'000), 0xEA01u);
  // Forever on nothing ends only by cancellation.
  std::atomic<u32> result{0};
  Guest g = spawn([&](CPU& c) { result = svc_wait_synchronization(c, 0, 0, -1); });
  ASSERT_TRUE(eventually([&] { return kstate::g_sync_waiters.size() == 1; }));
  EXPECT_EQ(cancel_synchronization(g.handle()), 0u);
  ASSERT_TRUE(join(g));
  EXPECT_EQ(result, 0xEC01u);
  EXPECT_TRUE(kstate::g_sync_waiters.empty());
}

TEST_F(Threads, CancelBeforeAWaitIsForgotten) {
  CPU& cpu = *current_cpu();
  EXPECT_EQ(cancel_synchronization(self_thread()->handle), 0u);
  EXPECT_EQ(svc_wait_synchronization(cpu, 0, 0, 1'000'000), 0xEA01u);
  EXPECT_EQ(cancel_synchronization(0x7FFFFFF0), 0u);  // no thread: still succeeds
}

TEST_F(Threads, WaitPicksTheFirstSignalledObject) {
  CPU& cpu = *current_cpu();
  auto s1 = std::make_shared<EventState>(), s2 = std::make_shared<EventState>();
  u32 handles[3] = {handle_add(std::make_shared<KEvent>(s1)), handle_add(std::make_shared<KEvent>(s2)),
                    handle_add(std::make_shared<KEvent>(s2))};
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(handles), 3, 0), 0xEA01u);
  s2->signaled = true;
  cpu.x[1] = 99;
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(handles), 3, 0), 0u);
  EXPECT_EQ(cpu.x[1], 1u);
  s1->signaled = true;
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(handles), 3, -1), 0u);
  EXPECT_EQ(cpu.x[1], 0u);

  u32 bad[2] = {handles[0], 0x7FFFFFF0};
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(bad), 2, -1), 0xE401u);
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(handles), 65, 0), 0xEE01u);
  EXPECT_EQ(svc_wait_synchronization(cpu, addr(handles), -1, 0), 0xEE01u);
}

TEST_F(Threads, SignalFromAnotherThreadWakesTheWaiter) {
  auto state = std::make_shared<EventState>();
  u32 h = handle_add(std::make_shared<KEvent>(state));
  std::atomic<u32> result{1};
  std::atomic<u64> index{9};
  Guest g = spawn([&](CPU& c) {
    result = svc_wait_synchronization(c, addr(&h), 1, 5'000'000'000);
    index = c.x[1];
  });
  ASSERT_TRUE(eventually([&] { return !kstate::g_sync_waiters.empty(); }));
  state->signaled = true;
  notify_all();
  ASSERT_TRUE(join(g));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(index, 0u);
}

TEST_F(Threads, WaitTimesOut) {
  auto state = std::make_shared<EventState>();
  u32 h = handle_add(std::make_shared<KEvent>(state));
  u64 t0 = plat::monotonic_ns();
  EXPECT_EQ(svc_wait_synchronization(*current_cpu(), addr(&h), 1, 20'000'000), 0xEA01u);
  EXPECT_GE(plat::monotonic_ns() - t0, 20'000'000u);
  // A timeout too long for the clock still waits (until signalled).
  Guest g = spawn([&](CPU& c) { EXPECT_EQ(svc_wait_synchronization(c, addr(&h), 1, INT64_MAX), 0u); });
  ASSERT_TRUE(eventually([&] { return !kstate::g_sync_waiters.empty(); }));
  state->signaled = true;
  notify_all();
  ASSERT_TRUE(join(g));
}

// A thread that waits while it holds the kernel lock twice must not shut every
// other thread out.
TEST_F(Threads, WaitWithTheKernelLockHeldTwiceLetsOthersIn) {
  auto state = std::make_shared<EventState>();
  u32 h = handle_add(std::make_shared<KEvent>(state));
  std::atomic<u32> result{1};
  std::atomic<int> depth_after{0};
  Guest g = spawn([&](CPU& c) {
    std::lock_guard<KernelLock> outer(kstate::g_k);
    result = svc_wait_synchronization(c, addr(&h), 1, -1);
    depth_after = kstate::g_k.depth();
  });
  ASSERT_TRUE(eventually([&] { return !kstate::g_sync_waiters.empty(); }));
  auto other = handle_add(std::make_shared<KObject>());  // takes the kernel lock
  handle_close(other);
  state->signaled = true;
  notify_all();
  ASSERT_TRUE(join(g));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(depth_after, 1);
}

TEST_F(Threads, CoreMask) {
  auto t = new_thread(0, 0, 0, 44, 0);
  struct Case {
    int core;
    u64 mask;
    int expect;
  } cases[] = {
      {1, 0b0010, 1},   // the asked core is in the mask
      {3, 0b0110, 1},   // not in the mask: lowest core of the mask
      {-2, 0b0001, 0},  // -2 stands for core 0
      {-2, 0b1000, 3},
      {2, 0, 2},        // empty mask keeps the asked core
      {-1, 0b0100, 2},
      {70, 0, 70},      // past the mask's width
  };
  for (const Case& c : cases) {
    t->core = 9;
    EXPECT_EQ(set_thread_core_mask(t->handle, c.core, c.mask), 0u);
    EXPECT_EQ(t->core, c.expect) << c.core << " " << c.mask;
  }
  t->core = 9;
  set_thread_core_mask(t->handle, -3, 1);
  set_thread_core_mask(t->handle, -1, 0);
  EXPECT_EQ(t->core, 9);
  EXPECT_EQ(set_thread_core_mask(0x7FFFFFF0, 0, 1), 0u);
}

TEST_F(Threads, SleepAndTick) {
  u64 t0 = plat::monotonic_ns();
  sleep_thread(3'000'000);
  EXPECT_GE(plat::monotonic_ns() - t0, 3'000'000u);
  sleep_thread(0);
  sleep_thread(-1);
  CPU cpu{};
  u64 before = system_tick();
  hle_get_system_tick(cpu);
  EXPECT_GE(cpu.x[0], before);
  EXPECT_LE(cpu.x[0], system_tick());
}

// Yields and tick reads in a tight loop nap when naps are on (a separate CTest
// entry runs this with NX_SPIN_NAPS=1).
TEST_F(Threads, Naps) {
  bool on = spin_naps();
  const char* env = std::getenv("NX_SPIN_NAPS");
  EXPECT_EQ(on, env && env[0] == '1');
  if (!on) return;
  // Past 32 quick yields every yield naps 0.5 ms (a preemption longer than 2 ms only
  // restarts the count): 200 yields take far longer than 20 ms.
  u64 t0 = plat::monotonic_ns();
  for (int i = 0; i < 200; ++i) sleep_thread(0);
  EXPECT_GE(plat::monotonic_ns() - t0, 20'000'000u);
  // Every 50th quick tick read naps: 5000 reads take far longer than 10 ms.
  CPU cpu{};
  t0 = plat::monotonic_ns();
  for (int i = 0; i < 5000; ++i) hle_get_system_tick(cpu);
  EXPECT_GE(plat::monotonic_ns() - t0, 10'000'000u);
}

}  // namespace
}  // namespace nx::test
