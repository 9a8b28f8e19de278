// Frames without a guest picture: the launcher's overlay-only frames and the shader
// warm-up's progress screen, drawn on the game's swapchain.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// One launcher frame; false (nothing drawn) when the overlay is off or bring-up fails.
bool present_ui_frame();
// Warm-up progress (phase 0 shaders, 1 pipelines), forwarded to the window and the
// overlay; while active draws a progress frame at most every 33 ms. Caller holds
// gpu_lock().
void prep_progress(u64 done, u64 total, bool active, int phase);

}  // namespace nx::nvn
