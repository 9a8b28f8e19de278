// Guest mutexes, condition variables and address arbitration.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/thread.h"
#include "tests/threads/guest.h"

namespace nx::test {
namespace {

class Sync : public ::testing::Test {
 protected:
  void SetUp() override { guest_setup(); }
};

size_t waiting_on_mutex(const u32* m) {
  size_t n = 0;
  for (KThread* t : kstate::g_mutex_waiters) n += t->mutex_address == addr(m);
  return n;
}

TEST_F(Sync, UnlockHandsTheMutexToWaitersInOrder) {
  alignas(4) u32 mutex = 0;
  u32 me = my_tag();
  guest_lock(&mutex, me);
  std::vector<Guest> waiters;
  std::atomic<int> order{0};
  int got[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(spawn([&, i](CPU&) {
      guest_lock(&mutex, my_tag());
      got[i] = ++order;
      guest_unlock(&mutex, my_tag());
    }));
    ASSERT_TRUE(eventually([&] { return waiting_on_mutex(&mutex) == size_t(i + 1); }));
  }
  EXPECT_EQ(load(&mutex), me | kMutexHasWaiters);
  // Unlock by hand to see each word the kernel writes.
  {
    std::lock_guard<KernelLock> lk(kstate::g_k);
    unlock_mutex(addr(&mutex));
    EXPECT_EQ(load(&mutex), waiters[0].handle() | kMutexHasWaiters);
  }
  ASSERT_TRUE(join(waiters[0]));
  ASSERT_TRUE(join(waiters[1]));
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[1], 2);
  EXPECT_EQ(load(&mutex), 0u);
}

TEST_F(Sync, SecondUnlockWritesTheLastWaiterWithoutTheFlag) {
  alignas(4) u32 mutex = 0;
  u32 me = my_tag();
  guest_lock(&mutex, me);
  std::atomic<bool> go{false};
  std::atomic<int> owners{0};
  std::vector<Guest> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(spawn([&](CPU&) {
      guest_lock(&mutex, my_tag());
      ++owners;
      while (!go) plat::sleep_ns(100'000);  // keep it owned while the test looks
      guest_unlock(&mutex, my_tag());
    }));
    ASSERT_TRUE(eventually([&] { return waiting_on_mutex(&mutex) == size_t(i + 1); }));
  }
  guest_unlock(&mutex, me);
  EXPECT_EQ(load(&mutex), waiters[0].handle() | kMutexHasWaiters);
  ASSERT_TRUE(eventually([&] { return owners == 1; }));  // it has seen that it owns it
  unlock_mutex(addr(&mutex));  // as the first waiter's unlock would
  EXPECT_EQ(load(&mutex), waiters[1].handle());
  go = true;
  ASSERT_TRUE(join(waiters[0]));
  ASSERT_TRUE(join(waiters[1]));
}

TEST_F(Sync, ArbitrateLockReturnsAtOnceWhenTheWordChanged) {
  alignas(4) u32 mutex = 0x1234;  // no waiters flag: the guest must retry
  EXPECT_EQ(arbitrate_lock(0x1234, addr(&mutex), my_tag()), 0u);
  EXPECT_EQ(arbitrate_lock(0x1234, addr(&mutex) + 1, my_tag()), 0xCC01u);  // misaligned
  EXPECT_TRUE(kstate::g_mutex_waiters.empty());
}

TEST_F(Sync, ConditionWaitTimesOutAndClearsTheKey) {
  alignas(4) u32 mutex = 0, key = 0;
  u32 me = my_tag();
  guest_lock(&mutex, me);
  u64 t0 = plat::monotonic_ns();
  EXPECT_EQ(guest_cond_wait(&mutex, &key, me, 10'000'000), 0xEA01u);
  EXPECT_GE(plat::monotonic_ns() - t0, 10'000'000u);
  EXPECT_EQ(load(&mutex), me);  // owned again
  EXPECT_EQ(load(&key), 0u);
  EXPECT_EQ(guest_cond_wait(&mutex, &key, me, 0), 0xEA01u);
  EXPECT_TRUE(kstate::g_cv_waiters.empty());
  guest_unlock(&mutex, me);
}

TEST_F(Sync, SignalWakesOneOrAll) {
  alignas(4) u32 mutex = 0, key = 0;
  std::atomic<int> woke{0};
  std::vector<Guest> gs;
  for (int i = 0; i < 3; ++i) {
    gs.push_back(spawn([&](CPU&) {
      u32 tag = my_tag();
      guest_lock(&mutex, tag);
      EXPECT_EQ(guest_cond_wait(&mutex, &key, tag, -1), 0u);
      ++woke;
      guest_unlock(&mutex, tag);
    }));
  }
  ASSERT_TRUE(eventually([&] { return kstate::g_cv_waiters.size() == 3; }));
  EXPECT_EQ(load(&key), 1u);
  EXPECT_EQ(signal_process_wide_key(addr(&key), 1), 0u);
  ASSERT_TRUE(eventually([&] { return woke == 1; }));
  EXPECT_EQ(load(&key), 1u);  // two still wait
  EXPECT_EQ(signal_process_wide_key(addr(&key), 0), 0u);
  for (auto& g : gs) ASSERT_TRUE(join(g));
  EXPECT_EQ(woke, 3);
  EXPECT_EQ(load(&key), 0u);
  EXPECT_EQ(load(&mutex), 0u);
}

// Signalled while its owner holds the mutex, the waiter's deadline passes: it still
// returns 0, and only once the mutex is handed to it.
TEST_F(Sync, SignalledWaiterPastItsDeadlineEndsOwningTheMutex) {
  // A waiter whose deadline passes before the test sees it queued (a busy machine) is
  // tried again with a longer one.
  for (s64 timeout = 30'000'000;; timeout *= 2) {
    alignas(4) u32 mutex = 0, key = 0;
    std::atomic<bool> returned{false};
    std::atomic<u32> result{1}, word_at_return{0};
    Guest g = spawn([&](CPU&) {
      u32 tag = my_tag();
      guest_lock(&mutex, tag);
      result = wait_process_wide_key(addr(&mutex), addr(&key), tag, timeout);
      word_at_return = load(&mutex);
      returned = true;
      guest_unlock(&mutex, tag);
    });
    u32 me = my_tag();
    {
      // From seeing it queued until it is signalled the kernel lock stays held: its
      // deadline cannot end the wait in between.
      auto lk = locked_when([&] { return kstate::g_cv_waiters.size() == 1 || returned; });
      ASSERT_TRUE(lk.owns_lock());
      if (!returned) {
        guest_lock(&mutex, me);  // free: the waiter let it go when it queued
        signal_process_wide_key(addr(&key), 1);
      }
    }
    if (returned) {
      ASSERT_TRUE(join(g));
      ASSERT_EQ(result, kResultTimedOut);
      ASSERT_LT(timeout, 10'000'000'000) << "the waiter was never seen queued";
      continue;
    }
    EXPECT_EQ(load(&mutex), me | kMutexHasWaiters);
    // Its deadline was at most `timeout` after it was seen queued.
    plat::sleep_ns(2 * timeout);
    EXPECT_FALSE(returned);
    guest_unlock(&mutex, me);
    ASSERT_TRUE(join(g));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(word_at_return & ~kMutexHasWaiters, g.handle());
    break;
  }
}

// Several guest threads contend on one guest mutex and condition variable: a
// bounded queue of producers and consumers.
TEST_F(Sync, ProducersAndConsumersContend) {
  alignas(4) static u32 mutex, not_empty, not_full;
  mutex = not_empty = not_full = 0;
  constexpr int kPerProducer = 300, kProducers = 3, kConsumers = 3, kCapacity = 4;
  int queued = 0;
  long produced_sum = 0, consumed_sum = 0;
  int consumed = 0;
  std::vector<Guest> gs;
  for (int p = 0; p < kProducers; ++p) {
    gs.push_back(spawn([&, p](CPU&) {
      u32 tag = my_tag();
      for (int i = 0; i < kPerProducer; ++i) {
        guest_lock(&mutex, tag);
        while (queued == kCapacity) guest_cond_wait(&mutex, &not_full, tag, -1);
        ++queued;
        produced_sum += p * 1000 + i;
        signal_process_wide_key(addr(&not_empty), 1);
        guest_unlock(&mutex, tag);
      }
    }));
  }
  for (int c = 0; c < kConsumers; ++c) {
    gs.push_back(spawn([&](CPU&) {
      u32 tag = my_tag();
      for (;;) {
        guest_lock(&mutex, tag);
        while (queued == 0 && consumed < kPerProducer * kProducers) {
          // A timed wait now and then: timeouts must leave the mutex owned.
          guest_cond_wait(&mutex, &not_empty, tag, 1'000'000);
        }
        if (consumed == kPerProducer * kProducers) {
          signal_process_wide_key(addr(&not_empty), -1);
          guest_unlock(&mutex, tag);
          return;
        }
        --queued;
        ++consumed;
        consumed_sum += 1;
        signal_process_wide_key(addr(&not_full), 1);
        guest_unlock(&mutex, tag);
      }
    }));
  }
  for (auto& g : gs) ASSERT_TRUE(join(g));
  EXPECT_EQ(consumed, kPerProducer * kProducers);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(consumed_sum, kPerProducer * kProducers);
  EXPECT_GT(produced_sum, 0);
  EXPECT_EQ(load(&mutex), 0u);
  std::lock_guard<KernelLock> lk(kstate::g_k);
  EXPECT_TRUE(kstate::g_cv_waiters.empty());
  EXPECT_TRUE(kstate::g_mutex_waiters.empty());
}

TEST_F(Sync, WaitForAddressConditions) {
  alignas(4) u32 word = 5;
  struct Case {
    u32 type;
    s32 value;
    s64 timeout;
    u32 result;
    u32 word_after;
  } cases[] = {
      {0, 5, 0, 0xFA01u, 5},  // 5 < 5 does not hold
      {0, 6, 0, 0xEA01u, 5},
      {1, 5, 0, 0xFA01u, 5},
      {1, 6, 0, 0xEA01u, 4},      // decremented, then no wait
      {2, 3, 0, 0xFA01u, 4},
      {2, 4, 0, 0xEA01u, 4},
      {2, 4, 2'000'000, 0xEA01u, 4},
      {3, 4, 0, 0xF001u, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wait_for_address(addr(&word), c.type, c.value, c.timeout), c.result) << c.type << " " << c.value;
    EXPECT_EQ(load(&word), c.word_after) << c.type << " " << c.value;
  }
  std::lock_guard<KernelLock> lk(kstate::g_k);
  EXPECT_TRUE(kstate::g_addr_waiters.empty());
}

TEST_F(Sync, SignalToAddressUpdates) {
  alignas(4) u32 word = 0;
  struct Case {
    u32 type;
    s32 value;
    s32 count;
    u32 before;
    u32 result;
    u32 after;
  } cases[] = {
      {0, 7, -1, 7, 0, 7},
      {1, 7, -1, 7, 0, 8},
      {1, 7, -1, 6, 0xFA01u, 6},
      {2, 7, -1, 7, 0, 8},  // no waiters: value + 1
      {2, 7, 2, 7, 0, 8},
      {2, 7, 2, 3, 0xFA01u, 3},
      {2, -1, 0, 0xFFFFFFFF, 0, 0},
      {9, 7, 1, 7, 0xF001u, 7},
  };
  for (const Case& c : cases) {
    word = c.before;
    EXPECT_EQ(signal_to_address(addr(&word), c.type, c.value, c.count), c.result) << c.type;
    EXPECT_EQ(load(&word), c.after) << c.type << " " << c.value << " " << c.count;
  }
}

// Three waiters, signal-and-modify with count 1: the value stays, one wakes.
TEST_F(Sync, SignalAndModifyByWaitingCount) {
  alignas(4) static u32 word;
  word = 10;
  std::atomic<int> woke{0};
  std::vector<Guest> gs;
  for (int i = 0; i < 3; ++i) {
    gs.push_back(spawn([&](CPU&) {
      EXPECT_EQ(wait_for_address(addr(&word), 2, 10, -1), 0u);
      ++woke;
    }));
  }
  ASSERT_TRUE(eventually([&] { return kstate::g_addr_waiters.size() == 3; }));
  EXPECT_EQ(signal_to_address(addr(&word), 2, 10, 1), 0u);
  EXPECT_EQ(load(&word), 10u);
  ASSERT_TRUE(eventually([&] { return woke == 1 && kstate::g_addr_waiters.size() == 2; }));
  // count 0 (all) with waiters: value - 2.
  EXPECT_EQ(signal_to_address(addr(&word), 2, 10, 0), 0u);
  EXPECT_EQ(load(&word), 8u);
  for (auto& g : gs) ASSERT_TRUE(join(g));
  EXPECT_EQ(woke, 3);
}

// One waiter and a count at least as large (more, or exactly as many): value - 1.
TEST_F(Sync, SignalAndModifyWithNoMoreWaitersThanCount) {
  alignas(4) static u32 word;
  for (s32 count : {3, 1}) {
    SCOPED_TRACE(count);
    word = 1;
    Guest g = spawn([&](CPU&) { EXPECT_EQ(wait_for_address(addr(&word), 0, 2, 5'000'000'000), 0u); });
    ASSERT_TRUE(eventually([&] { return kstate::g_addr_waiters.size() == 1; }));
    EXPECT_EQ(signal_to_address(addr(&word), 2, 1, count), 0u);
    EXPECT_EQ(load(&word), 0u);
    ASSERT_TRUE(join(g));
  }
}

}  // namespace
}  // namespace nx::test

namespace nx::test {
namespace {

// NX_TRACE_ADDR names one guest address whose waits and signals are logged (a
// separate CTest entry sets it to the first page of the alias region).
TEST_F(Sync, TraceAddr) {
  constexpr u64 kTraced = kAliasBase;
  ASSERT_TRUE(commit(kTraced, 0x1000));
  u32* w = reinterpret_cast<u32*>(kTraced);
  *w = 4;
  bool on = std::getenv("NX_TRACE_ADDR") != nullptr;
  EXPECT_EQ(trace_addr(), on ? kTraced : 0u);
  testing::internal::CaptureStderr();
  wait_for_address(kTraced, 0, 9, 0);
  signal_to_address(kTraced, 1, 4, 2);
  wait_for_address(kTraced + 4, 0, 9, 0);  // another address: never logged
  std::string err = testing::internal::GetCapturedStderr();
  char wait_line[160], signal_line[160];
  std::snprintf(wait_line, sizeof wait_line, "arb: thread %x waits on 5800000000 type 0 value 9 (memory 4) timeout 0",
                my_tag());
  std::snprintf(signal_line, sizeof signal_line, "arb: thread %x signals 5800000000 type 1 value 4 count 2 (memory 4)",
                my_tag());
  if (on) {
    EXPECT_NE(err.find(wait_line), std::string::npos) << err;
    EXPECT_NE(err.find(signal_line), std::string::npos) << err;
    EXPECT_EQ(err.find("5800000004"), std::string::npos) << err;
  } else {
    EXPECT_EQ(err.find("arb:"), std::string::npos) << err;
  }
  EXPECT_EQ(*w, 5u);
}

}  // namespace
}  // namespace nx::test
