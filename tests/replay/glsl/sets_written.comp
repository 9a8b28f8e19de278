#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { uint a[]; } cp_s0;
void main() { cp_s0.a[gl_GlobalInvocationID.x] += 1u; }
