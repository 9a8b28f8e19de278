#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
void main() { o.v[gl_LocalInvocationID.x] = gl_LocalInvocationID.x * 3u + 1u; }
