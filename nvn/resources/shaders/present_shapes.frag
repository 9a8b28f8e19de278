#version 450
// The guest picture fitted into the target with black bars, turned to the surface's
// pre-transform, with the touch-control circles on top, all worked out per pixel.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1) uniform Shapes { vec4 shapes[32]; };
layout(push_constant) uniform Constants {
  vec4 m;     // rotation matrix columns (m.x, m.y) and (m.z, m.w)
  vec4 r;     // offset, shape count, target aspect
  vec4 rect;  // where the picture lies in the upright frame
  vec4 crop;  // the part of the source shown
} pc;
void main() {
  vec2 p = mat2(pc.m.xy, pc.m.zw) * uv + pc.r.xy;
  vec2 q = (p - pc.rect.xy) / pc.rect.zw;
  // Sampled everywhere (one level: no derivatives needed), then blacked out outside.
  vec3 c = textureLod(picture, pc.crop.xy + clamp(q, 0.0, 1.0) * pc.crop.zw, 0.0).rgb;
  if (any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)))) c = vec3(0.0);
  int n = int(pc.r.z);
  for (int i = 0; i < n && i < 32; ++i) {
    vec4 s = shapes[i];
    float d = length(vec2((p.x - s.x) * pc.r.w, p.y - s.y));
    if (d < s.z) c = mix(c, vec3(1.0), s.w);
    else if (d < s.z + 0.005) c = mix(c, vec3(1.0), min(1.0, 3.0 * s.w));
  }
  colour = vec4(c, 1.0);
}
