#include "nvn/front/nvn_command_memory.h"

namespace nx::nvn {

// No command handles point into pools yet.
void command_memory_released(u64, u64) {}

}  // namespace nx::nvn
