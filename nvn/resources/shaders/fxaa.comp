#version 450
// Single-pass FXAA: the edge direction from the four diagonal neighbours, two inner
// and two outer taps along it, the outer blend unless its luma leaves the local range.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result;
layout(push_constant) uniform Constants { vec2 texel; } pc;

float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 tap(vec2 uv) { return textureLod(source, uv, 0.0).rgb; }

void main() {
  ivec2 size = imageSize(result);
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  vec2 uv = (vec2(p) + 0.5) * pc.texel;
  vec4 centre = textureLod(source, uv, 0.0);
  float nw = luma(tap(uv + vec2(-1.0, -1.0) * pc.texel));
  float ne = luma(tap(uv + vec2(1.0, -1.0) * pc.texel));
  float sw = luma(tap(uv + vec2(-1.0, 1.0) * pc.texel));
  float se = luma(tap(uv + vec2(1.0, 1.0) * pc.texel));
  float m = luma(centre.rgb);
  float lo = min(m, min(min(nw, ne), min(sw, se)));
  float hi = max(m, max(max(nw, ne), max(sw, se)));
  vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
  float reduce = max((nw + ne + sw + se) * (1.0 / 32.0), 1.0 / 128.0);
  float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * pc.texel;
  vec3 inner = 0.5 * (tap(uv - dir / 6.0) + tap(uv + dir / 6.0));
  vec3 outer = 0.5 * inner + 0.25 * (tap(uv - dir * 0.5) + tap(uv + dir * 0.5));
  float lo_outer = luma(outer);
  vec3 c = (lo_outer < lo || lo_outer > hi) ? inner : outer;
  imageStore(result, p, vec4(c, centre.a));
}
