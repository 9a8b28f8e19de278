#version 450
// One triangle over the whole target; the texture coordinate is turned by the surface's
// pre-rotation (a 2x2 matrix by columns, then an offset).
layout(push_constant) uniform Turn {
  vec4 m;  // columns (m.x, m.y) and (m.z, m.w)
  vec2 o;
} turn;
layout(location = 0) out vec2 v_uv;

void main() {
  vec2 uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
  v_uv = mat2(turn.m.xy, turn.m.zw) * uv + turn.o;
}
