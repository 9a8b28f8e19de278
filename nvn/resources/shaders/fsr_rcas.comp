#version 450
// Robust contrast-adaptive sharpening (FSR 1 RCAS), 32-bit float path: a 'plus' of
// five taps, a negative lobe as strong as the neighbourhood allows without clipping,
// limited and scaled by the sharpness.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result;
layout(push_constant) uniform Constants { uvec4 con; } pc;

const float kLimit = 0.25 - 1.0 / 16.0;

// Reciprocal by exponent bit trick and one Newton step.
float rcp_med(float a) {
  float b = uintBitsToFloat(0x7ef19fffu - floatBitsToUint(a));
  return b * (-b * a + 2.0);
}

vec3 load(ivec2 p, ivec2 size) { return texelFetch(source, clamp(p, ivec2(0), size - 1), 0).rgb; }

vec3 rcas(ivec2 sp, ivec2 size) {
  vec3 b = load(sp + ivec2(0, -1), size);
  vec3 d = load(sp + ivec2(-1, 0), size);
  vec3 e = load(sp, size);
  vec3 f = load(sp + ivec2(1, 0), size);
  vec3 h = load(sp + ivec2(0, 1), size);
  vec3 mn4 = min(min(b, min(d, f)), h);
  vec3 mx4 = max(max(b, max(d, f)), h);
  // The lobe that would take the darkest or the brightest channel to its limit.
  vec3 hit_min = min(mn4, e) / (4.0 * mx4);
  vec3 hit_max = (1.0 - max(mx4, e)) / (4.0 * mn4 - 4.0);
  vec3 lobe3 = max(-hit_min, hit_max);
  float lobe = max(-kLimit, min(max(lobe3.r, max(lobe3.g, lobe3.b)), 0.0)) * uintBitsToFloat(pc.con.x);
  float rcpl = rcp_med(4.0 * lobe + 1.0);
  return (lobe * b + lobe * d + lobe * h + lobe * f + e) * rcpl;
}

void main() {
  uvec2 base = uvec2(gl_LocalInvocationID.x % 8u, gl_LocalInvocationID.x / 8u) + gl_WorkGroupID.xy * 16u;
  ivec2 size = textureSize(source, 0);
  ivec2 out_size = imageSize(result);
  for (uint q = 0u; q < 4u; ++q) {
    ivec2 p = ivec2(base + uvec2((q & 1u) * 8u, (q >> 1u) * 8u));
    if (p.x < out_size.x && p.y < out_size.y) imageStore(result, p, vec4(rcas(p, size), 1.0));
  }
}
