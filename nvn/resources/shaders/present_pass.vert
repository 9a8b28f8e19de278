#version 450
// One triangle over the whole target carrying, at each corner, where that point lies in
// the source: fitting, turning and cropping are affine, so the fragments only sample.
layout(location = 0) out vec2 st;
layout(push_constant) uniform Constants {
  vec4 m;     // rotation matrix columns (m.x, m.y) and (m.z, m.w)
  vec4 r;     // offset, shape count, target aspect
  vec4 rect;  // where the picture lies in the upright frame
  vec4 crop;  // the part of the source shown
} pc;
void main() {
  vec2 uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  vec2 p = mat2(pc.m.xy, pc.m.zw) * uv + pc.r.xy;
  st = pc.crop.xy + (p - pc.rect.xy) / pc.rect.zw * pc.crop.zw;
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
