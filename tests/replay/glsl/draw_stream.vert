#version 450
// One input from a vertex stream; every vertex lies outside the clip volume, so the
// draw covers nothing whatever the stream holds.
layout(location = 0) in vec4 pos;
void main() { gl_Position = vec4(4.0 + pos.x * 0.0, 4.0, 0.0, 1.0); }
