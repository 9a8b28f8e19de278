#version 450
// Results for the guest and the group counts of the next, indirect dispatch.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
layout(set = 0, binding = 1) buffer Groups { uint n[3]; } g;
void main() {
  o.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 3u + 1u;
  if (gl_GlobalInvocationID.x == 0u) {
    g.n[0] = 2u;
    g.n[1] = 1u;
    g.n[2] = 1u;
  }
}
