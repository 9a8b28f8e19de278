// Remembered draws: a draw whose program, texture handles, pools and pipeline state equal
// those of a draw met in an earlier replay takes that draw's lookups again (stages,
// layout, texture resolutions, pipeline) instead of doing them anew. Uploads, sets,
// binds and every per-frame check still run, so the result equals the full path's.
#pragma once
#include <vector>

#include <vulkan/vulkan_core.h>

#include "nvn/replay/nvn_textures.h"
#include "runtime/types.h"

namespace nx::nvn {
struct ShaderInfo;
struct ProgramLayout;
struct Targets;
}  // namespace nx::nvn

namespace nx::nvn::replay {

// NX_REMEMBER_DRAWS: a value starting with '0' turns remembered draws off (read once).
bool remembered_draws_on();

// Draws that took the remembered path, and draws remembered anew, since the start.
extern u64 g_remembered;
extern u64 g_remembered_made;

}  // namespace nx::nvn::replay
