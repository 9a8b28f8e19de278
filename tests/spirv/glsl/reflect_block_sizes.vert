#version 450
// Uniform blocks whose declared sizes come from their members' offsets and strides.
struct Light {
  vec3 dir;
  float power;
  mat3 basis;
};
layout(set = 0, binding = 3, std140) uniform vp_c3_t { vec4 a; float b; } vp_c3;
layout(set = 0, binding = 4, std140) uniform vp_c4_t { mat4 m; vec2 t[3]; } vp_c4;
layout(set = 0, binding = 5, std140) uniform vp_c5_t { Light lights[2]; layout(row_major) mat2x3 r; } vp_c5;
layout(set = 1, binding = 0, std430) readonly buffer vp_s0_t { uint d[]; } vp_s0;
void main() {
  gl_Position = vp_c3.a * vp_c3.b + vp_c4.m * vec4(vp_c4.t[2], 0.0, 1.0) +
                vec4(vp_c5.lights[1].basis * vp_c5.lights[0].dir * vp_c5.lights[1].power, float(vp_s0.d[0])) +
                vec4(vp_c5.r * vec2(1.0), 0.0);
}
