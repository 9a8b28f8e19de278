// The one recursive lock that guards all kernel state.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

namespace nx {

// A recursive mutex whose depth a waiter can give up whole and take back, so a
// thread that sleeps while it holds the lock more than once still lets every
// other thread in (std::recursive_mutex would stay held at depth - 1).
class KernelLock {
 public:
  void lock();
  void unlock();
  bool try_lock();

  // Releases every level the calling thread holds; returns how many it held.
  int unlock_all();
  // Takes the lock back at `depth` levels (after unlock_all).
  void relock(int depth);

  bool held_by_me() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // Levels the calling thread holds (0 when it does not own the lock).
  int depth() const { return held_by_me() ? depth_ : 0; }

 private:
  std::mutex m_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // only the owner touches it
};

// The lockable a kernel wait hands to its condition variable: the wait releases
// the kernel lock completely and takes it back at the same depth.
struct KernelWaitLock {
  KernelLock& k;
  int depth = 0;
  void unlock() { depth = k.unlock_all(); }
  void lock() { k.relock(depth); }
};

}  // namespace nx
