#version 450
// The trace scene's skinned stage: bone indices as an integer attribute, bone rows in the
// stage's uniform block c[8] (three rows a bone), named as the translator names them.
layout(set = 0, binding = 0, std140) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 9, std140) uniform vp_c8_t { vec4 data[6]; } vp_c8;
layout(location = 0) in vec4 in_pos;
layout(location = 1) in uvec4 in_bones;
layout(location = 0) out vec4 out_attr;
void main() {
  vec4 row = vp_c8.data[min(in_bones.x, 1u) * 3u];
  gl_Position = vec4(in_pos.xy, in_pos.z, in_pos.w * support_buffer.v[10].z);
  out_attr = vec4(row.x * 0.0 + 1.0, 1.0, 0.0, 1.0);
}
