#version 450
// The published RCAS (32-bit path, no denoise) with the same bindings, constants and
// dispatch as ours, its loads clamped to the image as ours are.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result;
layout(push_constant) uniform Constants { uvec4 con; } pc;
#define A_GPU 1
#define A_GLSL 1
#include "ffx_a.h"
#define FSR_RCAS_F 1
AF4 FsrRcasLoadF(ASU2 p) { return texelFetch(source, clamp(p, ivec2(0), textureSize(source, 0) - 1), 0); }
void FsrRcasInputF(inout AF1 r, inout AF1 g, inout AF1 b) {}
#include "ffx_fsr1.h"
void main() {
  uvec2 base = uvec2(gl_LocalInvocationID.x % 8u, gl_LocalInvocationID.x / 8u) + gl_WorkGroupID.xy * 16u;
  ivec2 size = imageSize(result);
  for (uint q = 0u; q < 4u; ++q) {
    uvec2 p = base + uvec2((q & 1u) * 8u, (q >> 1u) * 8u);
    if (p.x >= uint(size.x) || p.y >= uint(size.y)) continue;
    AF1 r, g, b;
    FsrRcasF(r, g, b, p, pc.con);
    imageStore(result, ivec2(p), vec4(r, g, b, 1.0));
  }
}
