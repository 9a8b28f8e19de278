#include "game/uw_shader_patch.h"

namespace nx::nvn {

// The rewrites are not built yet: callers use the shader unchanged.
bool patch_x_scale(const std::vector<u32>&, std::vector<u32>&, float, float) { return false; }
bool patch_fragcoord_x_scale(const std::vector<u32>&, std::vector<u32>&) { return false; }

}  // namespace nx::nvn
