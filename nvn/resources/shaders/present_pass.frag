#version 450
// A bare sampled read, which Mesa's CPU driver runs on its fast linear path: the scissor
// keeps it to the picture and the pass's clear makes the bars.
layout(location = 0) in vec2 st;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform sampler2D picture;
void main() { colour = vec4(texture(picture, st).rgb, 1.0); }
