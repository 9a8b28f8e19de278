// Presentation of a guest window texture.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// Presents the guest texture at `texture`, cropped to {x, y, width, height} at `crop`;
// paces the frame and frees the objects no replay can still reach. Called by the
// present job only.
void gpu_present(u64 texture, const s32* crop);

}  // namespace nx::nvn
