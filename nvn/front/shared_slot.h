// A shared pointer one thread replaces while others copy it. The standard library's
// atomic shared pointer here releases its internal lock without ordering after a load,
// which race checkers rightly flag; a small lock of its own costs one atomic operation.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "nvn/front/spin_lock.h"

namespace nx::nvn {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard<SpinLock> hold(lock_);
    return value_;
  }
  // The pointer alone, for a caller whose use the slot's own reference covers: no
  // reference count is taken and dropped, and no lock: the copy is published with it.
  T* peek() const { return raw_.load(std::memory_order_acquire); }
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard<SpinLock> hold(lock_);
      std::swap(value_, value);
      raw_.store(value_.get(), std::memory_order_release);
    }
    // The previous pointer is dropped here, outside the lock.
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard<SpinLock> hold(lock_);
    std::swap(value_, value);
    raw_.store(value_.get(), std::memory_order_release);
    return value;
  }
  // Empties the slot for its owner's destructor, when no other thread reaches it any
  // more: no lock.
  std::shared_ptr<T> take_alone() {
    raw_.store(nullptr, std::memory_order_relaxed);
    return std::move(value_);
  }

 private:
  mutable SpinLock lock_;
  std::shared_ptr<T> value_;
  std::atomic<T*> raw_{nullptr};
};

}  // namespace nx::nvn
