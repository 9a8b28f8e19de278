#version 450
layout(set = 0, binding = 0) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 20) uniform fp_c0_t { vec4 d[256]; } fp_c0;
layout(set = 0, binding = 22, std140) uniform fp_c3_t { vec4 data[4096]; } fp_c3;
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_8;
layout(set = 2, binding = 3) uniform sampler2D tex_cb2_a;
layout(location = 0) out vec4 color;
void main() {
  color = texture(tex_cb2_8, vec2(0.5)) + texture(tex_cb2_a, vec2(0.5)) + fp_c0.d[1] +
          fp_c3.data[int(gl_FragCoord.x)] + support_buffer.v[10];
}
