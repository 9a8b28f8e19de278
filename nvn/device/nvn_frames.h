// Submission serials and waits on them.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// The serial of the last submit that carries GPU write-backs; 0 when none is queued.
u64 gpu_write_back_serial();
// Waits until that serial has completed; true when it had to wait.
bool gpu_wait(u64 serial);

}  // namespace nx::nvn
