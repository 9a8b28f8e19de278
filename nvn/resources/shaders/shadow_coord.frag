#version 450
// Shows the projected shadow coordinate (input 11) instead of the shaded colour.
layout(location = 11) in vec4 v_coord;
layout(location = 0) out vec4 o_colour0;
layout(location = 1) out vec4 o_colour1;
void main() {
  vec3 p = v_coord.xyz / v_coord.w;
  vec4 c = vec4(fract(p.x), fract(p.y), clamp(p.z, 0.0, 1.0), 1.0);
  o_colour0 = c;
  o_colour1 = c;
}
