#version 450
layout(location = 1) in vec4 color;
layout(location = 2) flat in ivec2 cell;
layout(location = 3) in float fade;
layout(location = 4) in vec3 normal;
layout(location = 5) in vec4 kept;
layout(location = 0) out vec4 o;
void main() {
  o = color * fade + vec4(cell, 0, 0) + vec4(normal, 1) + kept + vec4(color.y);
}
