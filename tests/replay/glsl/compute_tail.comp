#version 450
// Writes the last word of its storage buffer, as far as it is bound.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
void main() { o.v[o.v.length() - 1u] = 0xabcd1234u; }
