#include "game/uw_shader_patch.h"

namespace nx::nvn {

// Ultrawide rendering is not built yet: the widening factor is 1, so nothing is rewritten.
bool uw_fragcoord_x_on() { return false; }
bool patch_x_scale(const std::vector<u32>&, std::vector<u32>&, float, float) { return false; }
bool patch_fragcoord_x_scale(const std::vector<u32>&, std::vector<u32>&) { return false; }

}  // namespace nx::nvn
