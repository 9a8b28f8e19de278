// Host widths of textures under ultrawide rendering.
#pragma once
#include "runtime/types.h"

namespace nx::nvn {

class Texture;

// The widening factor: 1 while ultrawide rendering is off.
float uw_factor();
// The draw being recorded renders into a widened target (set by every draw that gets
// as far as choosing its pass image).
extern u8 g_uw_wide;
// round(width x scale x the factor for a widened target), at least 1.
u32 uw_host_width(const Texture& texture, float scale);

}  // namespace nx::nvn
