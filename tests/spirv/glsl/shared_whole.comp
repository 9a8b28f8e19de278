#version 450
layout(local_size_x = 16) in;
layout(set = 0, binding = 0, std430) buffer cp_s0_t { uint a[]; } cp_s0;
shared uint scratch[1024];
void main() {
  uint i = gl_LocalInvocationIndex;
  scratch[i] = i;
  barrier();
  uint copy[1024] = scratch;  // the whole array in one load
  cp_s0.a[i] = copy[i ^ 1u];
}
