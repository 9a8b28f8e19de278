#version 450
// The vertex colour.
layout(location = 0) in vec4 in_attr;
layout(location = 0) out vec4 out_colour;
void main() { out_colour = in_attr; }
