#version 450
layout(set = 2, binding = 3) uniform sampler2D tex_cb2_e;
layout(set = 2, binding = 6) uniform sampler2D tex_cb2_14;
layout(set = 1, binding = 3) uniform sampler2D other;
layout(set = 2, binding = 4) uniform sampler2DShadow shadow;
layout(set = 2, binding = 5) uniform sampler2D many[2];
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
void main() {
  o = texture(tex_cb2_e, uv) + textureLod(tex_cb2_14, uv, 0.0) + texture(other, uv);
  o += texelFetch(tex_cb2_e, ivec2(3, 4), 0) + texture(shadow, vec3(uv, 0.5)) + texture(many[1], uv);
  o += textureGather(tex_cb2_14, uv, 1);
}
