#version 450
// More image descriptors than the write lists reserve room for, and a buffer array.
layout(set = 1, binding = 16, std430) readonly buffer fp_s0_t { uint d[]; } fp_s0[2];
layout(set = 2, binding = 0) uniform sampler tex_cb2_8[1100];
layout(set = 2, binding = 1) uniform texture2D tex_cb2_a;
layout(location = 0) out vec4 color;
void main() {
  color = texture(sampler2D(tex_cb2_a, tex_cb2_8[fp_s0[0].d[0] % 1100u]), vec2(0.5)) + float(fp_s0[1].d[0]);
}
