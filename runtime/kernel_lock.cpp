#include "runtime/kernel_lock.h"

namespace nx {

void KernelLock::lock() {
  if (held_by_me()) {
    ++depth_;
    return;
  }
  m_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
}

bool KernelLock::try_lock() {
  if (held_by_me()) {
    ++depth_;
    return true;
  }
  if (!m_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void KernelLock::unlock() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  m_.unlock();
}

int KernelLock::unlock_all() {
  int held = depth_;
  depth_ = 0;
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  m_.unlock();
  return held;
}

void KernelLock::relock(int depth) {
  m_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  depth_ = depth > 0 ? depth : 1;
}

}  // namespace nx
