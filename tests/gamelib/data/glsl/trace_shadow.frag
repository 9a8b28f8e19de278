#version 450
// The trace scene's shadow lookup: the depth-compare texture whose handle is in c[2]
// word 8.
layout(set = 2, binding = 0) uniform sampler2DShadow tex_cb2_8;
layout(location = 0) in vec4 in_attr;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = vec4(texture(tex_cb2_8, vec3(in_attr.xy, 0.5))); }
