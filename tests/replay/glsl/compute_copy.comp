#version 450
// Reads one storage buffer and writes another.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
layout(set = 0, binding = 1) readonly buffer Src { uint v[]; } src;
void main() { o.v[gl_GlobalInvocationID.x] = src.v[gl_GlobalInvocationID.x] + 1u; }
