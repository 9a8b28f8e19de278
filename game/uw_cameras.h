// Ultrawide camera rewrites, driven by the guest's presents.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// Called once per guest present with the new present count.
void uw_cameras(u64 present_number);

}  // namespace nx::nvn
