// Blocking kernel operations: waits on objects, guest mutexes and condition
// variables, and waits on guest addresses. All under the kernel lock; a blocked
// thread sleeps on its own condition variable, which releases the lock whole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/thread.h"

namespace nx {

using namespace kstate;

namespace {

using Clock = std::chrono::steady_clock;
constexpr s64 kLongestTimeout = 1'000'000'000'000'000'000;  // ~31 years: keeps deadlines in range
constexpr int kMaxWaitHandles = 64;                          // the console's own limit
constexpr u32 kResultInvalidAddress = 0xCC01;

Clock::time_point deadline_after(s64 timeout) {
  return Clock::now() + std::chrono::nanoseconds(std::min(timeout, kLongestTimeout));
}

// Guest words are changed by guest code without the kernel: only atomic access.
std::atomic_ref<u32> word(u64 address) { return std::atomic_ref<u32>(*reinterpret_cast<u32*>(address)); }
bool aligned_word(u64 address) { return address != 0 && (address & 3) == 0; }

KThread& require_self(const char* what) {
  if (!t_self) fatal("kernel: %s called on a host thread", what);
  return *t_self;
}

// Sleeps (the kernel lock held) until woken or, with a deadline, until it passes.
// False when the deadline passed.
bool sleep_on(KThread& self, const Clock::time_point* deadline) {
  KernelWaitLock wl{g_k};
  if (!deadline) {
    self.wake.wait(wl);
    return true;
  }
  return self.wake.wait_until(wl, *deadline) == std::cv_status::no_timeout;
}

// The waker's half: under the kernel lock, result first, then the wake-up.
void wake_with(KThread* t, u32 result) {
  t->woken = true;
  t->wait_result = result;
  t->wake.notify_all();
}

bool listed(const std::vector<KThread*>& list, const KThread* t) {
  return std::find(list.begin(), list.end(), t) != list.end();
}

void unlist(std::vector<KThread*>& list, const KThread* t) { std::erase(list, const_cast<KThread*>(t)); }

bool key_has_waiters(u64 key) {
  return std::any_of(g_cv_waiters.begin(), g_cv_waiters.end(),
                     [&](KThread* t) { return t->condition_key == key; });
}

// Hands the guest mutex to a thread leaving a condition wait: it owns the mutex
// now if the mutex is free, else it queues as a mutex waiter.
void hand_mutex(KThread* t) {
  auto w = word(t->mutex_address);
  u32 cur = w.load();
  for (;;) {
    if (cur == 0) {
      if (w.compare_exchange_weak(cur, t->tag)) {
        wake_with(t, 0);
        return;
      }
      continue;
    }
    if ((cur & kMutexHasWaiters) || w.compare_exchange_weak(cur, cur | kMutexHasWaiters)) break;
  }
  g_mutex_waiters.push_back(t);
}

}  // namespace

bool old_cv() {
  static const bool on = plat::env("NX_KERNEL_OLD_CV").has_value();
  return on;
}

u64 trace_addr() {
  static const u64 addr = [] {
    std::optional<std::string> v = plat::env("NX_TRACE_ADDR");
    return v ? std::strtoull(v->c_str(), nullptr, 16) : 0ull;
  }();
  return addr;
}

u32 svc_wait_synchronization(CPU& cpu, u64 handles, int count, s64 timeout) {
  // The handle list is guest memory of guest-chosen length.
  if (count < 0 || count > kMaxWaitHandles) return kResultOutOfRange;
  std::lock_guard<KernelLock> lk(g_k);
  KThread& self = require_self("wait-synchronization");
  std::vector<std::shared_ptr<KObject>> objects;
  objects.reserve(count);
  for (int i = 0; i < count; ++i) {
    u32 h;
    std::memcpy(&h, reinterpret_cast<const void*>(handles + 4ull * i), sizeof h);
    auto o = handle_get(h);
    if (!o) return kResultInvalidHandle;
    objects.push_back(std::move(o));
  }
  self.cancel_pending = false;
  Clock::time_point deadline = deadline_after(timeout);
  g_sync_waiters.push_back(&self);
  struct Leave {
    KThread* t;
    ~Leave() { unlist(g_sync_waiters, t); }
  } leave{&self};

  auto take_signalled = [&]() -> bool {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->signaled()) {
        cpu.x[1] = i;
        objects[i]->consume();
        return true;
      }
    }
    return false;
  };
  if (timeout == 0) return take_signalled() ? 0 : kResultTimedOut;
  for (;;) {
    if (take_signalled()) return 0;
    if (self.cancel_pending) {
      self.cancel_pending = false;
      return kResultCancelled;
    }
    if (!sleep_on(self, timeout > 0 ? &deadline : nullptr)) {
      return take_signalled() ? 0 : kResultTimedOut;
    }
  }
}

u32 cancel_synchronization(u32 handle) {
  auto t = handle_get_as<KThread>(handle);
  std::lock_guard<KernelLock> lk(g_k);
  if (t) t->cancel_pending = true;
  notify_all();
  return 0;
}

u32 arbitrate_lock(u32 owner, u64 mutex, u32 tag) {
  if (!aligned_word(mutex)) return kResultInvalidAddress;
  std::lock_guard<KernelLock> lk(g_k);
  KThread& self = require_self("arbitrate-lock");
  if (word(mutex).load() != (owner | kMutexHasWaiters)) return 0;  // changed: the guest retries
  self.woken = false;
  self.mutex_address = mutex;
  self.tag = tag;
  g_mutex_waiters.push_back(&self);
  while (!self.woken) sleep_on(self, nullptr);
  return self.wait_result;
}

void unlock_mutex(u64 address) {
  if (!aligned_word(address)) return;
  std::lock_guard<KernelLock> lk(g_k);
  auto first = std::find_if(g_mutex_waiters.begin(), g_mutex_waiters.end(),
                            [&](KThread* t) { return t->mutex_address == address; });
  if (first == g_mutex_waiters.end()) {
    word(address).store(0);
    return;
  }
  KThread* t = *first;
  g_mutex_waiters.erase(first);
  bool more = std::any_of(g_mutex_waiters.begin(), g_mutex_waiters.end(),
                          [&](KThread* o) { return o->mutex_address == address; });
  word(address).store(t->tag | (more ? kMutexHasWaiters : 0));
  wake_with(t, 0);
}

u32 wait_process_wide_key(u64 mutex, u64 key, u32 tag, s64 timeout) {
  if (!aligned_word(mutex) || !aligned_word(key)) return kResultInvalidAddress;
  std::lock_guard<KernelLock> lk(g_k);
  KThread& self = require_self("condition wait");
  if (old_cv()) unlock_mutex(mutex);
  self.woken = false;
  self.mutex_address = mutex;
  self.condition_key = key;
  self.tag = tag;
  self.wait_result = 0;
  g_cv_waiters.push_back(&self);
  word(key).store(1);
  // Released only once queued, so a signal in between is not lost.
  if (!old_cv()) unlock_mutex(mutex);

  if (timeout < 0) {
    while (!self.woken) sleep_on(self, nullptr);
    return self.wait_result;
  }
  Clock::time_point deadline = deadline_after(timeout);
  while (!self.woken) {
    if (sleep_on(self, &deadline) || self.woken) continue;
    // A signalled waiter always ends owning the mutex.
    if (!old_cv() && listed(g_mutex_waiters, &self)) {
      while (!self.woken) sleep_on(self, nullptr);
      break;
    }
    unlist(g_cv_waiters, &self);
    unlist(g_mutex_waiters, &self);
    if (!key_has_waiters(key)) word(key).store(0);
    return kResultTimedOut;
  }
  return self.wait_result;
}

namespace {

// Takes the waiters whose key field equals key off list, oldest first, at most count
// of them (all when count <= 0), and hands each to take. Called under the kernel lock.
template <class Take>
void take_waiters(std::vector<KThread*>& list, u64 KThread::*field, u64 key, s32 count, Take take) {
  s32 taken = 0;
  for (auto it = list.begin(); it != list.end();) {
    KThread* t = *it;
    if (t->*field != key) {
      ++it;
      continue;
    }
    if (count > 0 && taken >= count) break;
    it = list.erase(it);
    ++taken;
    take(t);
  }
}

}  // namespace

u32 signal_process_wide_key(u64 key, s32 count) {
  if (!aligned_word(key)) return kResultInvalidAddress;
  std::lock_guard<KernelLock> lk(g_k);
  take_waiters(g_cv_waiters, &KThread::condition_key, key, count, hand_mutex);
  if (!key_has_waiters(key)) word(key).store(0);
  return 0;
}

u32 wait_for_address(u64 address, u32 type, s32 value, s64 timeout) {
  if (!aligned_word(address)) return kResultInvalidAddress;
  std::lock_guard<KernelLock> lk(g_k);
  KThread& self = require_self("wait-for-address");
  auto w = word(address);
  if (trace_addr() && address == trace_addr()) {
    log("arb: thread %x waits on %llx type %u value %d (memory %d) timeout %lld", self.handle,
        static_cast<unsigned long long>(address), type, value, static_cast<s32>(w.load()),
        static_cast<long long>(timeout));
  }
  if (type > 2) return kResultInvalidEnum;
  if (type == 1) {
    u32 cur = w.load();
    for (;;) {
      if (!(static_cast<s32>(cur) < value)) return kResultInvalidState;
      if (w.compare_exchange_weak(cur, cur - 1)) break;
    }
  } else {
    s32 v = static_cast<s32>(w.load());
    if (!(type == 0 ? v < value : v == value)) return kResultInvalidState;
  }
  if (timeout == 0) return kResultTimedOut;
  self.woken = false;
  self.address_key = address;
  self.wait_result = 0;
  g_addr_waiters.push_back(&self);
  if (timeout < 0) {
    while (!self.woken) sleep_on(self, nullptr);
    return self.wait_result;
  }
  Clock::time_point deadline = deadline_after(timeout);
  while (!self.woken) {
    if (sleep_on(self, &deadline) || self.woken) continue;
    unlist(g_addr_waiters, &self);
    return kResultTimedOut;
  }
  return self.wait_result;
}

void release_waiters(u64 address, u64 size) {
  auto inside = [&](u64 a) { return a - address < size; };
  // A mutex waiter's condition key may be left from an earlier wait.
  auto release = [&](std::vector<KThread*>& list, bool keyed) {
    for (auto it = list.begin(); it != list.end();) {
      KThread* t = *it;
      if (inside(t->mutex_address) || (keyed && inside(t->condition_key))) {
        it = list.erase(it);
        wake_with(t, kResultInvalidMemoryState);
      } else {
        ++it;
      }
    }
  };
  release(g_cv_waiters, true);
  release(g_mutex_waiters, false);
}

u32 signal_to_address(u64 address, u32 type, s32 value, s32 count) {
  if (!aligned_word(address)) return kResultInvalidAddress;
  std::lock_guard<KernelLock> lk(g_k);
  auto w = word(address);
  if (trace_addr() && address == trace_addr()) {
    log("arb: thread %x signals %llx type %u value %d count %d (memory %d)", t_self ? t_self->handle : 0,
        static_cast<unsigned long long>(address), type, value, count, static_cast<s32>(w.load()));
  }
  if (type > 2) return kResultInvalidEnum;
  s32 n = static_cast<s32>(std::count_if(g_addr_waiters.begin(), g_addr_waiters.end(),
                                         [&](KThread* t) { return t->address_key == address; }));
  if (type != 0) {
    u32 v = static_cast<u32>(value);
    u32 next;
    if (type == 1) {
      next = v + 1;
    } else if (count <= 0) {
      next = n > 0 ? v - 2 : v + 1;
    } else if (n == 0) {
      next = v + 1;
    } else {
      next = count >= n ? v - 1 : v;
    }
    if (!w.compare_exchange_strong(v, next)) return kResultInvalidState;
  }
  take_waiters(g_addr_waiters, &KThread::address_key, address, count, [](KThread* t) { wake_with(t, 0); });
  return 0;
}

}  // namespace nx
