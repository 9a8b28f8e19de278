#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { uint a[]; } cp_s0;
shared uint scratch[12288];
void main() {
  uint i = gl_LocalInvocationIndex;
  scratch[i] = cp_s0.a[i];
  barrier();
  cp_s0.a[i] = scratch[(i + 1u) & 63u];
}
