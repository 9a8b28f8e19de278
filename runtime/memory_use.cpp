// Uses of checked guest memory against its release: a count of users with a flag for a
// release in progress, waited on through the atomic itself.
#include <atomic>
#include <mutex>

#include "runtime/memory.h"

namespace nx {
namespace {

constexpr u32 kReleasing = 0x80000000u;
std::atomic<u32> g_users{0};  // threads holding a use, plus kReleasing during a release
std::atomic<bool> g_release_waits{false};  // a release waits for uses to end
std::mutex g_release;         // one release at a time
thread_local u32 t_uses = 0;  // this thread's nesting depth

}  // namespace

MemoryUse::MemoryUse() {
  if (t_uses++ > 0) return;
  u32 cur = g_users.load(std::memory_order_relaxed);
  for (;;) {
    if (cur & kReleasing) {
      g_users.wait(cur, std::memory_order_relaxed);
      cur = g_users.load(std::memory_order_relaxed);
    } else if (g_users.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return;
    }
  }
}

MemoryUse::~MemoryUse() {
  if (--t_uses > 0) return;
  // A waiting release may be down to this use and its own.
  if (g_users.fetch_sub(1) <= 2 && g_release_waits.load()) g_users.notify_all();
}

bool memory_use_held() { return t_uses > 0; }

MemoryRelease::MemoryRelease() {
  g_release.lock();
  // A thread releasing memory inside its own use (guest code run by a request) waits
  // only for the others.
  own_ = t_uses > 0 ? 1 : 0;
  u32 cur = own_;
  g_release_waits = true;
  while (!g_users.compare_exchange_weak(cur, own_ | kReleasing, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
    if (cur != own_) g_users.wait(cur, std::memory_order_relaxed);
    cur = own_;
  }
  g_release_waits = false;
  t_uses++;  // what the release itself touches needs no use of its own
}

MemoryRelease::~MemoryRelease() {
  t_uses--;
  g_users.store(own_, std::memory_order_release);
  g_users.notify_all();
  g_release.unlock();
}

}  // namespace nx
