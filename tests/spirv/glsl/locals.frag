#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o;
float pick(float x) { float r; if (x > 0.0) r = x; return r; }
void main() {
  float a;
  float b;
  vec4 c;
  if (v.x > 0.5) { a = 1.0; b = 2.0; c = v; }
  o = vec4(a, b, pick(v.y), 1.0) + c;
}
