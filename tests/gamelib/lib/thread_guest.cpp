// Guest threads the console's way: a driver creates, starts, cancels and joins
// threads through supervisor calls; workers contend on a guest mutex and condition
// variable (the SDK's word protocol: the kernel is asked only under contention)
// and end with the exit call; a waiter times out; a blocked thread is cancelled.
#include <atomic>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;

namespace {

using guest::s64;
using guest::u32;
using guest::u64;

constexpr u32 kHasWaiters = 0x40000000;
constexpr u32 kTimedOut = 0xEA01;

// The record the test passes in x0 (guest memory), shared by every thread.
struct Shared {
  u32 mutex;
  u32 cv;
  u32 counter;
  u32 target;
  u32 iterations;
  u32 quiet_cv;           // nobody signals it
  u32 first_wait_result;  // the waiter's wait on quiet_cv
  u32 waiter_saw;         // the counter when the waiter stopped waiting
  u32 cancel_result;      // the blocked thread's wait
  u32 blocked_ready;
  u32 after_exit;         // set only if code after the exit call ran
  u32 join_result;        // OR of every join's result
  u32 workers;
  u32 threads_made;
  u64 stacks;             // 64 KiB of stack per thread
};

constexpr u64 kStack = 0x10000;

u32 r0(nx::CPU& cpu) { return u32(cpu.x[0]); }

u32 my_tag(nx::CPU& cpu) {
  cpu.x[1] = 0xFFFF8000;  // the calling thread
  guest::svc(cpu, 0x25);
  return u32(cpu.x[1]);
}

void lock(nx::CPU& cpu, u32* m, u32 tag) {
  std::atomic_ref<u32> w(*m);
  for (;;) {
    u32 cur = 0;
    if (w.compare_exchange_strong(cur, tag)) return;
    if (!(cur & kHasWaiters) && !w.compare_exchange_strong(cur, cur | kHasWaiters)) continue;
    cpu.x[0] = cur & ~kHasWaiters;
    cpu.x[1] = reinterpret_cast<u64>(m);
    cpu.x[2] = tag;
    guest::svc(cpu, 0x1A);
    if ((w.load() & ~kHasWaiters) == tag) return;
  }
}

void unlock(nx::CPU& cpu, u32* m, u32 tag) {
  u32 cur = tag;
  if (std::atomic_ref<u32>(*m).compare_exchange_strong(cur, 0)) return;
  cpu.x[0] = reinterpret_cast<u64>(m);
  guest::svc(cpu, 0x1B);
}

// Returns the kernel's result; the mutex is owned again either way.
u32 cond_wait(nx::CPU& cpu, u32* m, u32* cv, u32 tag, s64 timeout) {
  cpu.x[0] = reinterpret_cast<u64>(m);
  cpu.x[1] = reinterpret_cast<u64>(cv);
  cpu.x[2] = tag;
  cpu.x[3] = u64(timeout);
  guest::svc(cpu, 0x1C);
  u32 r = r0(cpu);
  if (r) lock(cpu, m, tag);
  return r;
}

void cond_signal_all(nx::CPU& cpu, u32* cv) {
  cpu.x[0] = reinterpret_cast<u64>(cv);
  cpu.x[1] = u64(-1);
  guest::svc(cpu, 0x1D);
}

// The handle list lies on the guest stack, as the SDK's own waits keep it.
u32 wait_one(nx::CPU& cpu, u32 handle, s64 timeout) {
  cpu.sp -= 16;
  *reinterpret_cast<u32*>(cpu.sp) = handle;
  cpu.x[1] = cpu.sp;
  cpu.x[2] = 1;
  cpu.x[3] = u64(timeout);
  guest::svc(cpu, 0x18);
  cpu.sp += 16;
  return r0(cpu);
}

u32 make_thread(nx::CPU& cpu, Shared* s, const char* entry) {
  cpu.x[1] = guest::address_of(kMain, entry);
  cpu.x[2] = reinterpret_cast<u64>(s);
  cpu.x[3] = s->stacks + kStack * ++s->threads_made;
  cpu.x[4] = 44;
  cpu.x[5] = 0;
  guest::svc(cpu, 0x08);
  u32 h = u32(cpu.x[1]);
  cpu.x[0] = h;
  guest::svc(cpu, 0x09);
  return h;
}

}  // namespace

GUEST_FUNCTION(kMain, "thr_worker", thr_worker) {
  Shared* s = reinterpret_cast<Shared*>(cpu.x[0]);
  u32 tag = my_tag(cpu);
  for (u32 i = 0; i < s->iterations; ++i) {
    lock(cpu, &s->mutex, tag);
    if (++s->counter == s->target) cond_signal_all(cpu, &s->cv);
    unlock(cpu, &s->mutex, tag);
  }
  guest::svc(cpu, 0x0A);  // ends the thread here
  s->after_exit = 1;
}

GUEST_FUNCTION(kMain, "thr_waiter", thr_waiter) {
  Shared* s = reinterpret_cast<Shared*>(cpu.x[0]);
  u32 tag = my_tag(cpu);
  lock(cpu, &s->mutex, tag);
  s->first_wait_result = cond_wait(cpu, &s->mutex, &s->quiet_cv, tag, 1'000'000);
  while (s->counter < s->target) cond_wait(cpu, &s->mutex, &s->cv, tag, 2'000'000);
  s->waiter_saw = s->counter;
  unlock(cpu, &s->mutex, tag);
}

GUEST_FUNCTION(kMain, "thr_blocked", thr_blocked) {
  Shared* s = reinterpret_cast<Shared*>(cpu.x[0]);
  std::atomic_ref<u32>(s->blocked_ready).store(1);
  cpu.x[1] = 0;  // no handles, no timeout: only a cancel ends it
  cpu.x[2] = 0;
  cpu.x[3] = u64(-1);
  guest::svc(cpu, 0x18);
  s->cancel_result = r0(cpu);
}

// x0 = the shared record. Joins every thread it made and closes their handles.
GUEST_FUNCTION(kMain, "thr_run", thr_run) {
  Shared* s = reinterpret_cast<Shared*>(cpu.x[0]);
  u32 handles[8];
  u32 n = 0;
  for (u32 i = 0; i < s->workers && n < 6; ++i) handles[n++] = make_thread(cpu, s, "thr_worker");
  handles[n++] = make_thread(cpu, s, "thr_waiter");
  u32 blocked = make_thread(cpu, s, "thr_blocked");
  handles[n++] = blocked;
  while (!std::atomic_ref<u32>(s->blocked_ready).load()) {
    cpu.x[0] = 0;
    guest::svc(cpu, 0x0B);
  }
  // A cancel that lands before the wait starts is forgotten: cancel until it ends.
  do {
    cpu.x[0] = blocked;
    guest::svc(cpu, 0x19);
  } while (wait_one(cpu, blocked, 10'000'000) == kTimedOut);
  for (u32 i = 0; i < n; ++i) {
    s->join_result |= wait_one(cpu, handles[i], 60'000'000'000);  // only a hung thread takes that long
    cpu.x[0] = handles[i];
    guest::svc(cpu, 0x16);
  }
}
