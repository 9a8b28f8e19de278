#version 450
layout(location = 1) flat in uvec4 pad_u;
layout(location = 2) flat in ivec4 pad_i;
layout(set = 2, binding = 3) uniform sampler2D tex_cb2_e;
layout(set = 2, binding = 6) uniform sampler2D tex_cb2_14;
layout(set = 2, binding = 4) uniform sampler2DShadow shadow;
layout(set = 1, binding = 3) uniform sampler2D other;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 o;
void main() {
  uvec4 u = pad_u;
  ivec4 i = pad_i;
  o = vec4(u) + vec4(i);
  o += texture(tex_cb2_e, uv) + textureLod(tex_cb2_14, uv, 0.0) + texture(other, uv);
  o += texelFetch(tex_cb2_e, i.xy, 0) + texture(shadow, vec3(uv, 0.5));
  o += textureGather(tex_cb2_14, uv, 1);
}
