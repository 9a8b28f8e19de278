#version 450
// One colour, whatever is bound: the replacement in the fragment-shader swap tests.
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.0, 1.0, 0.0, 1.0); }
