// A lock for a few instructions of work: taking it is one atomic exchange and giving
// it back one plain store, where a mutex pays an atomic operation each way. A waiter
// spins briefly, then yields, so a holder that lost its core gets it back.
#pragma once
#include <atomic>
#include <thread>

namespace nx::nvn {

class SpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) wait();
  }
  bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void wait() const {
    for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
      if (spins >= 64) {
        std::this_thread::yield();
      } else {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }

  std::atomic<bool> held_{false};
};

}  // namespace nx::nvn
