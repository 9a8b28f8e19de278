#version 450
// The scene's vertex stage, its bindings named as the translator names them: the support
// buffer (render scale at byte 168) and the stage's uniform block c[3] (xy scale, zw offset).
layout(set = 0, binding = 0, std140) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 4, std140) uniform vp_c3_t { vec4 data[16]; } vp_c3;
layout(location = 0) in vec4 in_pos;
layout(location = 1) in vec4 in_attr;
layout(location = 0) out vec4 out_attr;
void main() {
  vec4 t = vp_c3.data[0];
  gl_Position = vec4(in_pos.xy * t.xy + t.zw, in_pos.z, in_pos.w * support_buffer.v[10].z);
  out_attr = in_attr;
}
