#version 450
// The ultrawide scene's element stage: the position through the stage's c[3] (xy scale,
// zw offset) alone, without the support buffer's scale.
layout(set = 0, binding = 4, std140) uniform vp_c3_t { vec4 data[16]; } vp_c3;
layout(location = 0) in vec4 in_pos;
layout(location = 1) in vec4 in_attr;
layout(location = 0) out vec4 out_attr;
void main() {
  vec4 t = vp_c3.data[0];
  gl_Position = vec4(in_pos.xy * t.xy + t.zw, in_pos.z, in_pos.w);
  out_attr = in_attr;
}
