#version 450
// Samples the texture whose handle is the fragment stage's first sampler binding.
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_8;
layout(location = 0) out vec4 o;
void main() { o = texture(tex_cb2_8, vec2(0.5)); }
