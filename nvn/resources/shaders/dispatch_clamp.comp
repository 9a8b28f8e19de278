// The group counts an indirect dispatch reads, as a dispatch of the same submission wrote
// them: each cut to the device's limit, and all three zero (no work) once the groups of
// such dispatches pass what the submission allows them.
#version 450

layout(local_size_x = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer Written { uint words[]; } written;
layout(set = 0, binding = 1, std430) writeonly buffer Counts { uint n[3]; } counts;
layout(set = 0, binding = 2, std430) buffer Left { uint groups; } left;

layout(push_constant) uniform Limits {
  uvec3 most;  // the device's maxComputeWorkGroupCount
  uint at;     // word index of the record in `written`
} pc;

void main() {
  uvec3 n = min(uvec3(written.words[pc.at], written.words[pc.at + 1u], written.words[pc.at + 2u]), pc.most);
  const uint l = left.groups;
  // n.x * n.y is formed only when it cannot pass `l`, so never overflows.
  const bool over = (n.x != 0u && n.y > l / n.x) || (n.x * n.y != 0u && n.z > l / (n.x * n.y));
  if (over) {
    n = uvec3(0u);
    left.groups = 0u;  // as on the CPU: once one is skipped, so is every later one
  } else {
    left.groups = l - n.x * n.y * n.z;
  }
  counts.n[0] = n.x;
  counts.n[1] = n.y;
  counts.n[2] = n.z;
}
