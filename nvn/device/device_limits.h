// Device answers the shader passes need. Bring-up stores them once the physical device
// is chosen; until then (and without a device) they read as 0.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

u32 vk_max_clip_cull_distances();
void set_vk_max_clip_cull_distances(u32 value);

}  // namespace nx::nvn
