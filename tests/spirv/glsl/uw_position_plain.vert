#version 140
#extension GL_ARB_separate_shader_objects : enable
// GLSL 1.40 writes gl_Position as a plain Position output, without a block.
layout(location = 0) in vec4 pos;
void main() { gl_Position = pos * 0.5; }
