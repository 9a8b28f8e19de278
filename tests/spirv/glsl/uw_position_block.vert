#version 450
// Writes gl_Position through the gl_PerVertex block and returns from main twice.
layout(location = 0) in vec4 pos;
layout(set = 0, binding = 1) uniform Layout { vec4 offset; } ui;
void main() {
  if (pos.w < 0.0) {
    gl_Position = vec4(0.0);
    return;
  }
  gl_Position = pos + ui.offset;
}
