#version 450
// gl_FragCoord.x over the support buffer's render scale (byte 192; the widened scale sits
// at byte 168): floor of it as red + 256 x green, blue 1.
layout(set = 0, binding = 0, std140) uniform support_t {
  vec4 head[8];
  vec4 viewport;
  vec4 viewport_size;
  vec4 wide;
  vec4 spare;
  float scales[8];
} support_buffer;
layout(location = 0) out vec4 out_colour;
void main() {
  float v = floor(gl_FragCoord.x / support_buffer.scales[0]);
  out_colour = vec4(mod(v, 256.0) / 255.0, floor(v / 256.0) / 255.0, 1.0, 1.0);
}
