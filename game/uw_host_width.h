// Host widths of textures under ultrawide rendering.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

class Texture;

// The widening factor: 1 while ultrawide rendering is off.
float uw_factor();
// round(width x scale x the factor for a widened target), at least 1.
u32 uw_host_width(const Texture& texture, float scale);

}  // namespace nx::nvn
