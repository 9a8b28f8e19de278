#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 70, std430) buffer cp_s9_t { uint a[]; } far;
void main() { far.a[gl_GlobalInvocationID.x] = 1u; }
