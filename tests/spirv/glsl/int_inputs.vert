#version 450
layout(location = 0) in vec4 pos;
layout(location = 2) in vec4 bone_u;
layout(location = 3) in vec4 bone_s;
layout(location = 4) in float weight;
layout(location = 16) in vec4 high;
layout(location = 0) out vec4 o;
layout(location = 1) flat out uvec4 flags_u;
layout(location = 2) flat out ivec4 flags_i;
void main() {
  flags_u = uvec4(1u);
  flags_i = ivec4(2);
  float one = bone_u.y;  // a single component through an access chain
  o = bone_u + bone_s * weight + vec4(one) + high;
  gl_Position = pos;
}
