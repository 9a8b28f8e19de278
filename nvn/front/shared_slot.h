// A shared pointer one thread replaces while others copy it. The standard library's
// atomic shared pointer here releases its internal lock without ordering after a load,
// which race checkers rightly flag; a plain mutex is as cheap when uncontended.
#pragma once
#include <memory>
#include <mutex>
#include <utility>

namespace nx::nvn {

template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  // The pointer alone, for a caller whose use the slot's own reference covers: no
  // reference count is taken and dropped.
  T* peek() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_.get();
  }
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::swap(value_, value);
    }
    // The previous pointer is dropped here, outside the lock.
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;
};

}  // namespace nx::nvn
