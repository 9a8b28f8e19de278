// Payload records of the state-object binds: the guest driver's answers for each
// property, in the guest's own enumeration values.
#pragma once
#include "nvn/front/nvn_state_records.h"
#include "runtime/types.h"

namespace nx::nvn {

// Draw commands recorded since start.
u64 recorded_draws();

}  // namespace nx::nvn
