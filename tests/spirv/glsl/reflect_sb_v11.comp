#version 450
layout(local_size_x = 8, local_size_y = 4, local_size_z = 2) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { uint a[]; } cp_s0;
layout(set = 1, binding = 3, std430) buffer sb3 { uint b[]; };
layout(set = 1, binding = 2) uniform cp_c3_t { uvec4 u[16]; } cp_c3;
shared uint scratch[12288];
void main() {
  uint i = gl_GlobalInvocationID.x;
  scratch[i % 12288u] = cp_s0.a[i];
  barrier();
  b[i] = scratch[(i + 1u) % 12288u] + cp_c3.u[i & 15u].x;
}
