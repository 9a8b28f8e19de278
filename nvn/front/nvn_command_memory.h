// Command memory the guest gave back.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// The GPU range [gpu, gpu + size) no longer holds command memory.
void command_memory_released(u64 gpu, u64 size);

}  // namespace nx::nvn
