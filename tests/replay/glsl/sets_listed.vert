#version 450
// A vertex stage whose buffer bindings a remembered call keeps: the support block, the
// driver constants and a uniform block, beside a texture.
layout(set = 0, binding = 0) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 1) uniform vp_c0_t { vec4 d[256]; } vp_c0;
layout(set = 0, binding = 4, std140) uniform vp_c3_t { vec4 m[4]; } vp_c3;
layout(set = 2, binding = 2) uniform sampler2D vp_tex_cb2_c;
layout(location = 0) in vec4 pos;
void main() {
  gl_Position = pos * vp_c3.m[0] + support_buffer.v[9] + vp_c0.d[17] + textureLod(vp_tex_cb2_c, pos.xy, 0.0);
}
