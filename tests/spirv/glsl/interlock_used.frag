#version 450
#extension GL_ARB_fragment_shader_interlock : require
layout(pixel_interlock_ordered) in;
layout(set = 0, binding = 0, r32ui) uniform uimage2D img;
layout(location = 0) out vec4 o;
void main() {
  beginInvocationInterlockARB();
  imageStore(img, ivec2(gl_FragCoord.xy), uvec4(1));
  endInvocationInterlockARB();
  o = vec4(1.0);
}
