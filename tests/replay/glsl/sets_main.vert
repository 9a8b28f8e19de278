#version 450
// A vertex stage with every kind of buffer binding, named as the translator names them.
layout(set = 0, binding = 0) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 1) uniform vp_c0_t { vec4 d[256]; } vp_c0;
layout(set = 0, binding = 2) uniform vp_c1_t { vec4 k[1]; } vp_c1;
layout(set = 0, binding = 4, std140) uniform vp_c3_t { vec4 m[16]; } vp_c3;
layout(set = 1, binding = 0, std430) readonly buffer vp_s0_t { uint d[]; } vp_s0;
layout(set = 2, binding = 2) uniform sampler2D vp_tex_cb2_c;
layout(location = 0) in vec4 pos;
void main() {
  gl_Position = pos * vp_c3.m[0] + support_buffer.v[9] + vp_c0.d[17] + vp_c1.k[0] + float(vp_s0.d[0]) +
                textureLod(vp_tex_cb2_c, pos.xy, 0.0);
}
