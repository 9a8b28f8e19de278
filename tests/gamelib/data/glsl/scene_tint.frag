#version 450
// The tint in the stage's c[3].
layout(set = 0, binding = 22, std140) uniform fp_c3_t { vec4 data[16]; } fp_c3;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = fp_c3.data[0]; }
