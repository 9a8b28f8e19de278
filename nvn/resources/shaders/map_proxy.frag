#version 450
// Stands in for the map's composite shader: its geometry shows in opaque magenta.
layout(location = 0) out vec4 o_colour;
void main() { o_colour = vec4(1.0, 0.0, 1.0, 1.0); }
