#version 450
// The full scene's indirect dispatch: one more for every workgroup.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Counter { uint n; } c;
void main() { atomicAdd(c.n, 1u); }
