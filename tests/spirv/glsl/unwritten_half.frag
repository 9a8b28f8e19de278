#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
layout(location = 1) in vec4 color;
layout(location = 2) in f16vec4 half_color;
layout(location = 0) out vec4 o;
void main() { o = color + vec4(half_color); }
