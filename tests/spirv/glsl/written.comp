#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 2, std430) buffer cp_s2_t { uint a[]; } cp_s2;
layout(set = 0, binding = 5, std430) buffer cp_s5_t { uint n; } cp_s5;
layout(set = 0, binding = 6, std430) readonly buffer cp_s6_t { uint r[]; } cp_s6;
layout(set = 0, binding = 60, std430) buffer cp_s7_t { uint w[]; } cp_s7;
layout(set = 0, binding = 3, r32ui) uniform uimage2D img;
void main() {
  uint i = gl_GlobalInvocationID.x;
  cp_s2.a[i] = cp_s6.r[i];
  atomicAdd(cp_s5.n, 1u);
  cp_s7.w[i] = i;
  imageStore(img, ivec2(i, 0), uvec4(i));
}
