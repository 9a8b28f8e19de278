#version 450
// A vertex stage reading its bone matrices from a uniform block bound as storage.
layout(set = 0, binding = 0) readonly buffer Bones { mat4 bone[]; } bones;
layout(location = 0) in vec4 position;
void main() { gl_Position = bones.bone[gl_VertexIndex % 4] * position; }
