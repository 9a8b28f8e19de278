#version 450
// Every vertex lies outside the clip volume: the draw opens its pass and covers nothing.
void main() { gl_Position = vec4(4.0, 4.0, 0.0, 1.0); }
