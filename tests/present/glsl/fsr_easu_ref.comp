#version 450
// The published EASU (32-bit path) with the same bindings, constants and dispatch as
// ours: the reference our shader is compared with.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result;
layout(push_constant) uniform Constants { uvec4 con0, con1, con2, con3; } pc;
#define A_GPU 1
#define A_GLSL 1
#include "ffx_a.h"
#define FSR_EASU_F 1
AF4 FsrEasuRF(AF2 p) { return textureGather(source, p, 0); }
AF4 FsrEasuGF(AF2 p) { return textureGather(source, p, 1); }
AF4 FsrEasuBF(AF2 p) { return textureGather(source, p, 2); }
#include "ffx_fsr1.h"
void main() {
  uvec2 base = uvec2(gl_LocalInvocationID.x % 8u, gl_LocalInvocationID.x / 8u) + gl_WorkGroupID.xy * 16u;
  ivec2 size = imageSize(result);
  for (uint q = 0u; q < 4u; ++q) {
    uvec2 p = base + uvec2((q & 1u) * 8u, (q >> 1u) * 8u);
    if (p.x >= uint(size.x) || p.y >= uint(size.y)) continue;
    AF3 c;
    FsrEasuF(c, p, pc.con0, pc.con1, pc.con2, pc.con3);
    imageStore(result, ivec2(p), vec4(c, 1.0));
  }
}
