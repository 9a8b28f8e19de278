// The recorded fixed-function state records: kept whole in the replay's state mirror and
// byte for byte in pipeline keys, so their layout is fixed.
#pragma once
#include <type_traits>

#include "runtime/types.h"

namespace nx::nvn {

struct VertexAttrib {
  u32 format = 0;  // NVN vertex format
  u32 offset = 0;  // relative offset
  u32 stream = 0;
};
struct VertexStream {
  u32 stride = 0;
  u32 divisor = 0;  // 0 per vertex, else per instance
};
struct BlendTarget {
  u32 target = 0;
  u32 src_color = 0, dst_color = 0, src_alpha = 0, dst_alpha = 0;  // NVN blend factors
  u32 color_equation = 0, alpha_equation = 0;                      // NVN blend equations
};
struct ColorStateInfo {
  u8 blend_enable[8] = {};
  u32 alpha_test = 0;
  u32 logic_op = 0;
};
struct DepthStencilInfo {
  u8 depth_test = 0, depth_write = 0, stencil_test = 0, reserved = 0;
  u32 depth_func = 0;
  u32 stencil_func_front = 0, stencil_func_back = 0;
  u32 fail_front = 0, fail_back = 0;  // stencil operations
  u32 depth_fail_front = 0, depth_fail_back = 0;
  u32 pass_front = 0, pass_back = 0;
};
struct PolygonInfo {
  u32 cull_face = 0;
  u32 front_face = 0;      // 0 clockwise, else counter-clockwise
  u32 polygon_mode = 0;    // 0 point, 1 line, 2 fill
  u32 offset_enables = 0;  // bit 0 point, 1 line, 2 fill
};

static_assert(sizeof(VertexAttrib) == 12 && sizeof(VertexStream) == 8 && sizeof(BlendTarget) == 28);
static_assert(sizeof(ColorStateInfo) == 16 && sizeof(DepthStencilInfo) == 40 && sizeof(PolygonInfo) == 16);
static_assert(std::is_trivially_copyable_v<DepthStencilInfo>);

// Whether an equal-depth pass gets the slack depth bias: never with depth writes on;
// otherwise when NX_EQUAL_SLACK is non-zero and the function is EQUAL, or GREATER with
// NX_GREATER_SLACK=1.
bool equal_slack_pass(const DepthStencilInfo& state);

}  // namespace nx::nvn
