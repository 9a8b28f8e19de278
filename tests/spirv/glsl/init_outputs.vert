#version 450
layout(location = 0) in vec4 pos;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec2 o2;
layout(location = 3) out vec4 o3[2];
void helper() { o1 = vec4(2.0); }
void main() {
  gl_Position = pos;
  if (pos.x > 0.0) o0 = pos;
  helper();
  o2 = pos.xy;
  o3[0] = pos;
  o3[1] = pos;
}
