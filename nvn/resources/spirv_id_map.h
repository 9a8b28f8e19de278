// A table of what a SPIR-V pass knows per id, for the passes that walk a module once.
#pragma once
#include <algorithm>
#include <map>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// Per id, indexed by id up to the module's bound (capped by its size, so a forged bound
// costs nothing); ids past that, which only a malformed module has, go to a map. Slots
// are stamped with the module they belong to, so a new module neither allocates nor
// clears the table, which is kept per thread.
template <typename T>
class IdMap {
 public:
  void reset(u64 bound, u64 words) {
    n_ = u32(std::min<u64>(bound, 2 * words + 1024));
    if (dense_.size() < n_) dense_.resize(n_);
    sparse_.clear();
    if (++stamp_ == 0) {
      for (Slot& s : dense_) s.stamp = 0;
      stamp_ = 1;
    }
  }
  // The entry of id, made empty (value-initialised) on first use for this module.
  T& at(u32 id) {
    if (id >= n_) return sparse_[id];
    Slot& s = dense_[id];
    if (s.stamp != stamp_) {
      s.stamp = stamp_;
      s.value = T{};
    }
    return s.value;
  }
  const T* find(u32 id) const {
    if (id < n_) return dense_[id].stamp == stamp_ ? &dense_[id].value : nullptr;
    auto it = sparse_.find(id);
    return it == sparse_.end() ? nullptr : &it->second;
  }

 private:
  struct Slot {
    u32 stamp = 0;
    T value{};
  };
  std::vector<Slot> dense_;
  u32 n_ = 0, stamp_ = 0;
  std::map<u32, T> sparse_;
};

}  // namespace nx::nvn
