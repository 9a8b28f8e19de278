#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { uint a[]; } cp_s0;
shared uint first[256];
shared uint second[256];
void main() {
  uint i = gl_LocalInvocationIndex;
  first[i] = cp_s0.a[i];
  second[i] = i;
  barrier();
  cp_s0.a[i] = first[(i + 1u) & 63u] + second[i];
}
