#version 450
// The texture whose handle is in c[2] word 8, times the tint in the stage's c[3].
layout(set = 0, binding = 22, std140) uniform fp_c3_t { vec4 data[16]; } fp_c3;
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_8;
layout(location = 0) in vec4 in_attr;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = texture(tex_cb2_8, in_attr.xy) * fp_c3.data[0]; }
