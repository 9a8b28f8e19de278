#version 450
// The first colour of the fragment stage's first uniform block, over every pixel.
layout(set = 0, binding = 22, std140) uniform fp_c3_t { vec4 data[256]; } fp_c3;
layout(location = 0) out vec4 colour;
void main() { colour = fp_c3.data[0]; }
