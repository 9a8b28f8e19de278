// The ultrawide model: the widening factor, which guest textures are widened and how
// wide their images are, and the per-shader decisions of the interface squeeze.
#pragma once
#include "game/uw_host_width.h"
#include "game/uw_shader_patch.h"
#include "game/uw_target.h"
#include "runtime/types.h"

namespace nx::nvn {

struct ShaderInfo;

// The factor NX_ULTRAWIDE's value gives ("WxH" or "W:H"; anything else takes the window
// of `window_w` x `window_h`): 1 when off or below 1.02, else the aspect over 16:9, at most 3.
float uw_factor_of(const char* value, unsigned window_w, unsigned window_h, double* aspect_out = nullptr);

// Marks a vertex shader as drawing the interface; logs the first marking of each.
void uw_ui_vertex_shader(const ShaderInfo* vs);
bool uw_is_ui_vertex_shader(const ShaderInfo* vs);
// Whether an interface vertex shader may be squeezed: it reads a uniform block of its own
// (NX_UW_NOSCALE and NX_UW_SCALE narrow that down). Decided once per shader.
bool uw_vs_scaled(const ShaderInfo* vs);

}  // namespace nx::nvn
