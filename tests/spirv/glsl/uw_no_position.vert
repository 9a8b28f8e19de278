#version 450
// Writes only a varying, never gl_Position.
layout(location = 0) in vec4 pos;
layout(location = 0) out vec4 colour;
void main() { colour = pos; }
