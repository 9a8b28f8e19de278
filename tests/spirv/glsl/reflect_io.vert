#version 450
layout(set = 0, binding = 1, std140) uniform anon1 { vec4 scale; };
layout(set = 0, binding = 0) uniform vp_c5_t { vec4 m[16]; } vp_c5;
layout(location = 0) in vec4 pos;
layout(location = 1) in uvec4 bones;
layout(location = 2) in ivec2 idx;
layout(location = 0) out vec4 color;
layout(location = 1) out vec2 uv;
layout(location = 2) out float extra[3];
void main() {
  gl_Position = pos * scale + vp_c5.m[bones.x];
  color = vec4(bones) + vec4(idx, 0, 1);
  uv = pos.xy;
  extra[0] = 1.0; extra[1] = 2.0; extra[2] = 3.0;
  gl_PointSize = 1.0;
}
