#include "nvn/device/nvn_frames.h"

namespace nx::nvn {

// Nothing is submitted asynchronously yet: no serial is ever outstanding.
u64 gpu_write_back_serial() { return 0; }

bool gpu_wait(u64) { return false; }

}  // namespace nx::nvn
