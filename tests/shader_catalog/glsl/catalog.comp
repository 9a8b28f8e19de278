#version 450
layout(local_size_x = 8) in;
shared float staged[64];
void main() {
  staged[gl_LocalInvocationIndex] = float(gl_LocalInvocationIndex);
  barrier();
}
