/*
 * Runs host closures as guest threads and implements the guest SDK's mutex-word protocol over
 * kernel calls. spawn() keeps the closure on the heap inside the Guest and passes its address as
 * the thread argument to a thunk at a registered HLE address, which casts x0 back and calls it.
 * join() and locked_when() bound their waits at 60 s. A mutex word holds its owner's tag, plus a
 * waiter bit once there is contention; guest_lock() and guest_unlock() use the kernel only when
 * that bit or a foreign owner is present.
 */
#include "tests/threads/guest.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"

namespace nx::test {

namespace {

// x0 holds the std::function owned by Guest::body, so the Guest must outlive the thread.
void run_body(CPU& cpu) { (*reinterpret_cast<std::function<void(CPU&)>*>(cpu.x[0]))(cpu); }

u64 body_entry() {
  static const u64 entry = hle_address_or("test.run_body", run_body);
  return entry;
}

}  // namespace

void guest_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    memory_init();
    create_main_thread(0x100000);
  });
}

Guest spawn(std::function<void(CPU&)> body, bool start) {
  guest_setup();
  Guest g;
  g.body = std::make_unique<std::function<void(CPU&)>>(std::move(body));
  u64 stack = kernel_alloc(0x10000, 4096);
  // stack + 0x10000 is the top of the 64 KiB stack just allocated.
  g.thread = new_thread(body_entry(), addr(g.body.get()), stack + 0x10000, 44, 0);
  if (start) {
    EXPECT_EQ(start_thread(g.handle()), 0u);
  }
  return g;
}

constexpr u64 kWaitLimitNs = 60'000'000'000;

bool join(const Guest& g) {
  u32 h = g.handle();
  CPU& cpu = *current_cpu();
  // Succeeds only if the wait returns 0 within the limit and the thread is marked exited.
  return svc_wait_synchronization(cpu, addr(&h), 1, kWaitLimitNs) == 0 && g.thread->exited;
}

std::unique_lock<KernelLock> locked_when(const std::function<bool()>& pred) {
  u64 start = plat::monotonic_ns();
  std::unique_lock<KernelLock> lk(kstate::g_k);
  // The lock is dropped while sleeping 200 µs so other threads can change the state; on timeout
  // the lock is returned unlocked, which makes owns_lock() false.
  while (!pred()) {
    lk.unlock();
    if (plat::monotonic_ns() - start >= kWaitLimitNs) return lk;
    plat::sleep_ns(200'000);
    lk.lock();
  }
  return lk;
}

bool eventually(const std::function<bool()>& pred) { return locked_when(pred).owns_lock(); }

void guest_lock(u32* mutex, u32 tag) {
  std::atomic_ref<u32> w(*mutex);
  for (;;) {
    u32 cur = 0;
    // A word of 0 is free and is claimed by storing this tag.
    if (w.compare_exchange_strong(cur, tag)) return;
    // The waiter bit must be set before asking the kernel; if that CAS fails, cur has been
    // reloaded and the loop starts over.
    if (!(cur & kMutexHasWaiters) && !w.compare_exchange_strong(cur, cur | kMutexHasWaiters)) continue;
    arbitrate_lock(cur & ~kMutexHasWaiters, addr(mutex), tag);
    // The kernel call may return without handing over ownership; the loop exits only when the word
    // names this tag.
    if ((w.load() & ~kMutexHasWaiters) == tag) return;
  }
}

void guest_unlock(u32* mutex, u32 tag) {
  std::atomic_ref<u32> w(*mutex);
  u32 cur = tag;
  // The fast path needs the word to equal the tag exactly; with the waiter bit set, the kernel
  // releases the mutex.
  if (!w.compare_exchange_strong(cur, 0)) unlock_mutex(addr(mutex));
}

u32 guest_cond_wait(u32* mutex, u32* key, u32 tag, s64 timeout) {
  u32 r = wait_process_wide_key(addr(mutex), addr(key), tag, timeout);
  // On a nonzero result, such as a timeout, the mutex is taken again, so the caller owns it on
  // every path.
  if (r != 0) guest_lock(mutex, tag);
  return r;
}

}  // namespace nx::test
