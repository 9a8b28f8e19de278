#version 450
// Group counts for the next, indirect dispatch, copied from the guest's words.
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Groups { uint n[3]; } g;
layout(set = 0, binding = 1) readonly buffer Src { uint v[3]; } src;
void main() {
  g.n[0] = src.v[0];
  g.n[1] = src.v[1];
  g.n[2] = src.v[2];
}
