#version 450
layout(location = 0) in vec4 pos;
layout(location = 0) out vec4 o;
float helper(float x) { if (x > 1.0) return x; return 0.0; }
void main() {
  o = vec4(helper(pos.x));
  gl_Position = pos;
  if (pos.y > 0.0) return;
  gl_Position = pos * 2.0;
}
