#version 450
// The trace scene's dispatch: 2^40, 2^39, infinity and a NaN into storage buffer 0.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint v[4]; } o;
void main() {
  o.v[0] = 0x53800000u;
  o.v[1] = 0x53000000u;
  o.v[2] = 0x7f800000u;
  o.v[3] = 0x7fc00000u;
}
