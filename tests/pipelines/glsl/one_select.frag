#version 450
layout(location = 0) in vec4 v;
layout(location = 0) out vec4 o;
void main() { o = vec4(mix(v.y, v.z, v.x > 0.5), 0.0, 0.0, 1.0); }
