// The ultrawide shader rewrites the pipeline builder asks for.
#pragma once
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

// Whether fragment shaders get the widened-target gl_FragCoord.x rewrite.
bool uw_fragcoord_x_on();
// Vertex shader with gl_Position.x = x * scale + offset before every return; true when
// `out` holds a changed module.
bool patch_x_scale(const std::vector<u32>& words, std::vector<u32>& out, float scale, float offset);
// Fragment shader with gl_FragCoord.x loads rewritten for widened targets; true when
// `out` holds a changed module.
bool patch_fragcoord_x_scale(const std::vector<u32>& words, std::vector<u32>& out);

}  // namespace nx::nvn
