#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 result;
layout(location = 1) out ivec4 index;
void main() {
  result = colour;
  index = ivec4(colour * 255.0);
}
