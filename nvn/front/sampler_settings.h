// The user's anisotropic-filtering floor, as the sampler cache reads it.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

// 0 off, else 2, 4, 8 or 16; set by the PC settings from any thread.
void set_anisotropy(s32 level);
s32 anisotropy();

}  // namespace nx::nvn
