// The game adaptation's hook on every guest present.
#pragma once
#include "runtime/types.h"

namespace nx::game {

// Called once per guest present with the monotonic time and the window's present
// interval (1 when the window is unknown), before the frame counter advances.
void frame_presented(u64 now_ns, int interval);

}  // namespace nx::game
