#version 450
// An interface-style stage: a uniform block of its own (so it may be squeezed); every
// vertex lies outside the clip volume.
layout(set = 0, binding = 4, std140) uniform vp_c3_t { vec4 data[16]; } vp_c3;
void main() { gl_Position = vec4(4.0 + vp_c3.data[0].x * 0.0, 4.0, 0.0, 1.0); }
