#version 450
layout(set = 0, binding = 1) uniform Block { vec4 offset; } block;
layout(location = 0) in vec4 position;
layout(location = 0) out vec4 colour;
void main() {
  gl_Position = position + block.offset;
  colour = position;
}
