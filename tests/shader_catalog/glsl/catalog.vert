#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in int id;
layout(location = 2) in mat4 placement;
layout(location = 0) out vec4 colour;
void main() {
  gl_Position = placement * vec4(position, 1.0);
  colour = vec4(float(id), 0.0, 0.0, 1.0);
}
