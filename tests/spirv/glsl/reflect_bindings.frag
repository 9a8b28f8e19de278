#version 450
#extension GL_EXT_nonuniform_qualifier : require
// Bindings named the way the translator names them.
layout(set = 0, binding = 0) uniform support_t { vec4 v[87]; } support_buffer;
layout(set = 0, binding = 22, std140) uniform fp_c4_t { vec4 data[4096]; } fp_c4;
layout(set = 0, binding = 21, std140) uniform anon21 { vec4 a21; };
layout(set = 0, binding = 5, std140) uniform anon5 { vec4 a5; };
layout(set = 1, binding = 17, std430) buffer fp_s3_t { uint d[]; } fp_s3;
layout(set = 1, binding = 18, std430) buffer unnamed_sb { uint e[]; };
layout(set = 2, binding = 0) uniform sampler2D tex_cb2_10;
layout(set = 2, binding = 1) uniform sampler2D tex_cb2_9;
layout(set = 2, binding = 2) uniform sampler2DArrayShadow tex_cb5_20;
layout(set = 2, binding = 3) uniform sampler2D arr[4][3];
layout(set = 2, binding = 4) uniform usamplerBuffer fp_tex_cb2_c;
layout(set = 2, binding = 5) uniform sampler2D rt[];
layout(set = 3, binding = 0, rgba8) uniform image2D img_tcb_48;
layout(set = 3, binding = 1, r32ui) uniform uimageBuffer img_cb2_4a;

layout(location = 0) in vec4 in0;
layout(location = 1) flat in ivec2 in1;
layout(location = 2) flat in uvec3 in2;
layout(location = 3) in float in3[2];
layout(location = 5) in mat4 in5;
layout(location = 9) flat in dvec4 in9;
layout(location = 11, component = 2) in vec2 in11;

layout(location = 0) out vec4 out0;
layout(location = 1) out ivec4 out1;

void main() {
  vec4 c = texture(tex_cb2_10, in0.xy) + texture(tex_cb2_9, in0.xy) + fp_c4.data[in1.x] + a21 + a5;
  c += texture(tex_cb5_20, vec4(in0.xyz, 0.5)) * texture(arr[1][2], in0.xy);
  c += texture(rt[nonuniformEXT(in1.y)], in0.zw) + vec4(texelFetch(fp_tex_cb2_c, in1.x)) + support_buffer.v[3];
  c += imageLoad(img_tcb_48, in1) + vec4(imageLoad(img_cb2_4a, in1.y).x + fp_s3.d[in2.x] + e[in2.y]);
  c += in3[1] + in5[2] + vec4(in9) + gl_FragCoord + in11.xyxy;
  out0 = c;
  out1 = ivec4(in2, 1);
}
