#version 450
layout(set = 0, binding = 5, std140) uniform fp_c8_t { vec4 v[4096]; } fp_c8;
layout(set = 0, binding = 6, std140) uniform fp_c9_t { vec4 v[16]; } fp_c9;
layout(set = 1, binding = 7, std140) uniform other_t { vec4 v[16]; } other;
layout(set = 0, binding = 3, std140) uniform fp_c6_t { ivec4 v[16]; uvec4 u[4]; } fp_c6;
layout(location = 0) flat in ivec4 idx;
layout(location = 0) out vec4 o;
void main() {
  int i = idx.x * 3 + 1;
  uint j = uint(idx.y) + 2u;
  o = fp_c8.v[i] + fp_c8.v[7] + fp_c9.v[3] + other.v[i] + vec4(fp_c6.v[j].x) + vec4(fp_c6.u[1]);
}
