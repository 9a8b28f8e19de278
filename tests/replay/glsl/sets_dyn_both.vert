#version 450
layout(set = 0, binding = 1, std140) uniform vp_c3_t { vec4 m[4]; } vp_c3;
layout(set = 0, binding = 4, std140) uniform vp_c4_t { vec4 m[4]; } vp_c4;
void main() { gl_Position = vp_c3.m[0] + vp_c4.m[0]; }
