#version 450
// Samples the texture whose handle is bound at slot 0.
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_8;
layout(location = 0) out vec4 colour;
void main() { colour = texture(tex_cb2_8, vec2(0.5)); }
