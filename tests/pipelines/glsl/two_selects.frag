#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o;
void main() {
  float a = mix(v.y, v.z, v.x > 0.5);
  float b = mix(v.x, v.y, v.w > 0.5);
  o = vec4(a, b, 0.0, 1.0);
}
