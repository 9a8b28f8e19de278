// Payload records of the state-object binds: the guest driver's answers for each
// property, in the guest's own enumeration values.
#pragma once
#include <type_traits>

#include "runtime/types.h"

namespace nx::nvn {

struct VertexAttrib {
  u32 format;
  u32 offset;
  u32 stream;
};
struct VertexStream {
  u32 stride;
  u32 divisor;
};
struct BlendTarget {
  u32 target;
  u32 src_color, dst_color, src_alpha, dst_alpha;
  u32 color_equation, alpha_equation;
};
struct ColorStateInfo {
  u8 blend_enable[8];
  u32 alpha_test;
  u32 logic_op;
};
struct DepthStencilInfo {
  u8 depth_test;
  u8 depth_write;
  u8 stencil_test;
  u8 reserved;
  u32 depth_func;
  u32 stencil_func_front, stencil_func_back;
  u32 fail_front, fail_back;
  u32 depth_fail_front, depth_fail_back;
  u32 pass_front, pass_back;
};
struct PolygonInfo {
  u32 cull_face;
  u32 front_face;
  u32 polygon_mode;
  u32 offset_enables;
};

static_assert(sizeof(VertexAttrib) == 12 && sizeof(VertexStream) == 8);
static_assert(sizeof(BlendTarget) == 28 && sizeof(ColorStateInfo) == 16);
static_assert(sizeof(DepthStencilInfo) == 40 && sizeof(PolygonInfo) == 16);
static_assert(std::is_trivially_copyable_v<DepthStencilInfo>);

// Draw commands recorded since start.
u64 recorded_draws();

}  // namespace nx::nvn
