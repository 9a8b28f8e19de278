#version 450
// The clear colour into one target; its location is set per target before use.
layout(push_constant) uniform Colour { vec4 value; } colour;
layout(location = 0) out vec4 target;
void main() { target = colour.value; }
