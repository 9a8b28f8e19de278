#version 450
// A sampler array: element k reads the texture handle of slot k.
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_8[3];
layout(location = 0) out vec4 color;
void main() {
  color = texture(tex_cb2_8[0], vec2(0.5)) + texture(tex_cb2_8[1], vec2(0.5)) + texture(tex_cb2_8[2], vec2(0.5));
}
