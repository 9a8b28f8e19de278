#version 450
// Bindings in sets 0 and 2 only.
layout(set = 0, binding = 0) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 2, binding = 0) uniform sampler2D vp_tex_cb2_8;
void main() { gl_Position = support_buffer.v[9] + textureLod(vp_tex_cb2_8, vec2(0.5), 0.0); }
