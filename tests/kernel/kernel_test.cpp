// Handles, events, the kernel lock and the system tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/thread.h"

namespace {

using namespace nx;

// Each CTest entry runs in a process of its own, so this is the run's first handle;
// run as a whole binary the counter may already have moved.
TEST(Handles, NumberedFrom0x10000AndNeverReused) {
  bool fresh = kstate::g_next_handle == kFirstHandle;
  u32 a = handle_add(std::make_shared<KObject>());
  u32 b = handle_add(std::make_shared<KObject>());
  if (fresh) {
    EXPECT_EQ(a, 0x10000u);
  }
  EXPECT_EQ(b, a + 1);
  handle_close(a);
  u32 c = handle_add(std::make_shared<KObject>());
  EXPECT_EQ(c, a + 2);
  handle_close(b);
  handle_close(c);
}

TEST(Handles, ClosedHandleIsGoneWhileHolderKeepsObject) {
  auto obj = std::make_shared<KTransferMemory>(0x1000, 0x2000);
  u32 h = handle_add(obj);
  EXPECT_EQ(handle_get(h), obj);
  EXPECT_EQ(handle_get_as<KTransferMemory>(h), obj);
  EXPECT_EQ(handle_get_as<KEvent>(h), nullptr);  // wrong kind reads as missing
  handle_close(h);
  EXPECT_EQ(handle_get(h), nullptr);
  EXPECT_EQ(obj->size, 0x2000u);  // still alive for its holder
  handle_close(h);                // closing twice is harmless
  EXPECT_EQ(handle_get(0x7FFFFFFF), nullptr);
}

TEST(Handles, CurrentThreadPseudoHandle) {
  EXPECT_EQ(handle_get(kCurrentThreadHandle), nullptr);  // a host thread
  EXPECT_EQ(self_thread(), nullptr);
  EXPECT_EQ(current_cpu(), nullptr);
  auto t = std::make_shared<KThread>();
  std::thread guest([&] {
    kstate::t_self = t.get();
    EXPECT_EQ(handle_get(kCurrentThreadHandle), t);
    EXPECT_EQ(current_cpu(), &t->cpu);
    EXPECT_EQ(self_thread(), t.get());
  });
  guest.join();
  EXPECT_EQ(handle_get(kCurrentThreadHandle), nullptr);
}

TEST(Events, PairSharesOneFlag) {
  auto state = std::make_shared<EventState>();
  auto writable = std::make_shared<KEvent>(state);
  auto readable = std::make_shared<KEvent>(state);
  EXPECT_FALSE(readable->signaled());
  writable->state->signaled = true;
  EXPECT_TRUE(readable->signaled());
  readable->consume();  // does not clear the flag
  EXPECT_TRUE(writable->signaled());
  EXPECT_FALSE(KEvent(nullptr).signaled());
  EXPECT_FALSE(KTransferMemory(0, 0).signaled());
}

TEST(SystemTick, NanosecondsTo19_2MHz) {
  EXPECT_EQ(ticks_from_ns(0), 0u);
  EXPECT_EQ(ticks_from_ns(1'000'000'000), 19'200'000u);
  EXPECT_EQ(ticks_from_ns(52), 0u);  // 0.998 of a tick
  EXPECT_EQ(ticks_from_ns(53), 1u);
  // ns x 192 passes 2^64 after about 3.04 years of uptime; the tick must not wrap.
  const u64 four_years = 4ull * 365 * 24 * 3600 * 1'000'000'000ull;
  EXPECT_EQ(ticks_from_ns(four_years), four_years / 10000 * 192);
  EXPECT_EQ(ticks_from_ns(~0ull), static_cast<u64>((static_cast<unsigned __int128>(~0ull) * 192) / 10000));
  u64 a = system_tick();
  u64 ns0 = plat::monotonic_ns();
  while (plat::monotonic_ns() - ns0 < 2'000'000) {
  }
  u64 b = system_tick();
  EXPECT_GE(b - a, 2'000'000u * 192 / 10000);
}

TEST(KernelLock, RecursiveAndTry) {
  KernelLock k;
  k.lock();
  k.lock();
  EXPECT_EQ(k.depth(), 2);
  EXPECT_TRUE(k.try_lock());
  EXPECT_EQ(k.depth(), 3);
  std::atomic<bool> other{true};
  std::thread([&] { other = k.try_lock(); }).join();
  EXPECT_FALSE(other);
  k.unlock();
  k.unlock();
  k.unlock();
  EXPECT_EQ(k.depth(), 0);
  std::thread([&] {
    other = k.try_lock();
    if (other) k.unlock();
  }).join();
  EXPECT_TRUE(other);
}

// A sleeper holding the lock twice must let other threads in while it sleeps, and
// hold it twice again when it wakes.
TEST(KernelLock, WaitReleasesEveryLevel) {
  KernelLock k;
  std::condition_variable_any cv;
  bool flag = false;
  int depth_after = 0;
  std::thread sleeper([&] {
    std::lock_guard<KernelLock> a(k);
    std::lock_guard<KernelLock> b(k);
    KernelWaitLock wl{k};
    cv.wait(wl, [&] { return flag; });
    depth_after = k.depth();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<KernelLock> lk(k);  // would hang with a plain recursive mutex
    flag = true;
    cv.notify_all();
  }
  sleeper.join();
  EXPECT_EQ(depth_after, 2);
  EXPECT_EQ(k.depth(), 0);
}

TEST(Kernel, NotifyAllWakesSyncWaiters) {
  auto t = std::make_shared<KThread>();
  auto state = std::make_shared<EventState>();
  KEvent ev(state);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    std::lock_guard<KernelLock> lk(kstate::g_k);
    kstate::g_sync_waiters.push_back(t.get());
    KernelWaitLock wl{kstate::g_k};
    t->wake.wait(wl, [&] { return ev.signaled(); });
    std::erase(kstate::g_sync_waiters, t.get());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  state->signaled = true;
  notify_all();
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(heap_size(), 0u);
}

}  // namespace

namespace {

TEST(SharedMemory, BackedByAZeroedKernelBlock) {
  nx::memory_init();
  auto a = nx::make_shared_memory("font", 5000);
  auto b = nx::make_shared_memory("hid", 0x1000);
  EXPECT_EQ(a->name, "font");
  EXPECT_EQ(a->size, 5000u);
  EXPECT_GE(a->backing, nx::kKernelBase);
  EXPECT_EQ(a->backing % 4096, 0u);
  EXPECT_GE(b->backing, a->backing + 8192);  // whole pages, never shared
  const auto* p = reinterpret_cast<const unsigned char*>(a->backing);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_FALSE(a->signaled());
}

}  // namespace
