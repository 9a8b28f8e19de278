#version 450
// The full scene's first dispatch: results, the triangle's vertices (position, yellow)
// and the group counts of the indirect dispatch.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
layout(set = 0, binding = 1) buffer Vertices { vec4 v[6]; } vertices;
layout(set = 0, binding = 2) buffer Groups { uint n[3]; } groups;
const vec2 kTriangle[3] = vec2[3](vec2(0.5, 0.0), vec2(0.95, -0.3), vec2(0.95, 0.3));
void main() {
  uint i = gl_GlobalInvocationID.x;
  o.v[i] = i * 3u + 1u;
  if (i < 3u) {
    vertices.v[2u * i] = vec4(kTriangle[i], -0.5, 1.0);
    vertices.v[2u * i + 1u] = vec4(1.0, 1.0, 0.0, 1.0);
  }
  if (i == 0u) {
    groups.n[0] = 2u;
    groups.n[1] = 1u;
    groups.n[2] = 1u;
  }
}
