// What the replay remembers of the guest's objects (remembered draws, the buffer
// bindings kept with their sets) holds while this count reads the same: it moves with
// every exclusive hold of the object registry that may change an object or a pool slot.
#pragma once
#include <atomic>

#include "nvn/front/nvn_objects.h"
#include "runtime/types.h"

namespace nx::nvn::replay {

inline u64 objects_changes() { return objects_lock().changes.load(std::memory_order_acquire); }

}  // namespace nx::nvn::replay
