#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { float a[]; } cp_s0;
shared float scratch[1024];
void main() {
  uint i = gl_LocalInvocationIndex;
  scratch[i] = cp_s0.a[i];
  barrier();
  cp_s0.a[i] = scratch[(i + 1u) & 63u];
}
