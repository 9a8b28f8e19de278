#version 450
// Writes 3 * i + 1 into the first 64 words of the bound buffer.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Out { uint words[]; };
void main() { words[gl_GlobalInvocationID.x] = 3u * gl_GlobalInvocationID.x + 1u; }
