#version 450
// The support block as the runtime writes it: the widened scale is member 3's z (byte
// 168), the render scale member 5's first element (byte 192).
layout(set = 0, binding = 0, std140) uniform support_buffer {
  vec4 head[8];
  vec4 viewport;
  vec4 viewport_size;
  vec4 wide;
  vec4 spare;
  float scales[8];
} support;
layout(location = 0) out vec4 colour;
void main() {
  float u = gl_FragCoord.x / 1280.0;
  colour = vec4(fract(u), 0.0, 0.0, 1.0);
}
