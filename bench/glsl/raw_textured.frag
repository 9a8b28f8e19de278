#version 450
// The plainest textured full-screen triangle: the yardstick of the present pass.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D picture;
void main() { colour = vec4(texture(picture, uv).rgb, 1.0); }
