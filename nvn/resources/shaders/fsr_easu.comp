#version 450
// Edge-adaptive spatial upsampling (FSR 1 EASU), 32-bit float path. Each output pixel
// takes a 12-tap neighbourhood of the source:
//     b c
//   e f g h
//   i j k l
//     n o
// estimates the local edge direction and length from luma, and filters the taps with
// a lanczos-like kernel stretched along the edge, clamped to the 2x2 around f.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D result;
layout(push_constant) uniform Constants { uvec4 con0, con1, con2, con3; } pc;

// Low-precision reciprocal and reciprocal square root by exponent bit tricks.
float rcp_lo(float a) { return uintBitsToFloat(0x7ef07ebbu - floatBitsToUint(a)); }
float rsq_lo(float a) { return uintBitsToFloat(0x5f347d74u - (floatBitsToUint(a) >> 1u)); }

// Accumulates one tap's weighted colour.
void tap(inout vec3 acc, inout float weight, vec2 off, vec2 dir, vec2 len, float lob, float clp, vec3 c) {
  // Rotated into the edge's frame and scaled anisotropically.
  vec2 v = vec2(off.x * dir.x + off.y * dir.y, off.x * -dir.y + off.y * dir.x) * len;
  float d2 = min(v.x * v.x + v.y * v.y, clp);
  // (25/16 * (2/5 * x^2 - 1)^2 - (25/16 - 1)) * (lob * x^2 - 1)^2
  float wb = 2.0 / 5.0 * d2 - 1.0;
  float wa = lob * d2 - 1.0;
  wb *= wb;
  wa *= wa;
  wb = 25.0 / 16.0 * wb - (25.0 / 16.0 - 1.0);
  float w = wb * wa;
  acc += c * w;
  weight += w;
}

// Direction and length from one of the four 'plus' shapes around f, g, j and k,
// weighted bilinearly by the position inside the quad.
void plus(inout vec2 dir, inout float len, float w, float la, float lb, float lc, float ld, float le) {
  float dc = ld - lc;
  float cb = lc - lb;
  float lenx = rcp_lo(max(abs(dc), abs(cb)));
  float dirx = ld - lb;
  dir.x += dirx * w;
  lenx = clamp(abs(dirx) * lenx, 0.0, 1.0);
  lenx *= lenx;
  len += lenx * w;
  float ec = le - lc;
  float ca = lc - la;
  float leny = rcp_lo(max(abs(ec), abs(ca)));
  float diry = le - la;
  dir.y += diry * w;
  leny = clamp(abs(diry) * leny, 0.0, 1.0);
  leny *= leny;
  len += leny * w;
}

vec3 easu(uvec2 ip) {
  vec4 c0 = uintBitsToFloat(pc.con0), c1 = uintBitsToFloat(pc.con1);
  vec4 c2 = uintBitsToFloat(pc.con2), c3 = uintBitsToFloat(pc.con3);
  vec2 pp = vec2(ip) * c0.xy + c0.zw;
  vec2 fp = floor(pp);
  pp -= fp;
  // Four gathers, centred between the texels they fetch.
  vec2 p0 = fp * c1.xy + c1.zw;
  vec2 p1 = p0 + c2.xy;
  vec2 p2 = p0 + c2.zw;
  vec2 p3 = p0 + c3.xy;
  vec4 bczzR = textureGather(source, p0, 0), bczzG = textureGather(source, p0, 1), bczzB = textureGather(source, p0, 2);
  vec4 ijfeR = textureGather(source, p1, 0), ijfeG = textureGather(source, p1, 1), ijfeB = textureGather(source, p1, 2);
  vec4 klhgR = textureGather(source, p2, 0), klhgG = textureGather(source, p2, 1), klhgB = textureGather(source, p2, 2);
  vec4 zzonR = textureGather(source, p3, 0), zzonG = textureGather(source, p3, 1), zzonB = textureGather(source, p3, 2);
  // Luma times two, without the blue-heavy weights.
  vec4 bczzL = bczzB * 0.5 + (bczzR * 0.5 + bczzG);
  vec4 ijfeL = ijfeB * 0.5 + (ijfeR * 0.5 + ijfeG);
  vec4 klhgL = klhgB * 0.5 + (klhgR * 0.5 + klhgG);
  vec4 zzonL = zzonB * 0.5 + (zzonR * 0.5 + zzonG);
  float bL = bczzL.x, cL = bczzL.y;
  float iL = ijfeL.x, jL = ijfeL.y, fL = ijfeL.z, eL = ijfeL.w;
  float kL = klhgL.x, lL = klhgL.y, hL = klhgL.z, gL = klhgL.w;
  float oL = zzonL.z, nL = zzonL.w;
  vec2 dir = vec2(0.0);
  float len = 0.0;
  plus(dir, len, (1.0 - pp.x) * (1.0 - pp.y), bL, eL, fL, gL, jL);
  plus(dir, len, pp.x * (1.0 - pp.y), cL, fL, gL, hL, kL);
  plus(dir, len, (1.0 - pp.x) * pp.y, fL, iL, jL, kL, nL);
  plus(dir, len, pp.x * pp.y, gL, jL, kL, lL, oL);
  // Normalised direction; no direction becomes (1, 0).
  vec2 dir2 = dir * dir;
  float dirr = dir2.x + dir2.y;
  bool zero = dirr < 1.0 / 32768.0;
  dirr = zero ? 1.0 : rsq_lo(dirr);
  dir.x = zero ? 1.0 : dir.x;
  dir *= vec2(dirr);
  // Length 0..2 to 0..1, squared for a softer ramp.
  len = len * 0.5;
  len *= len;
  // Stretch along diagonals up to sqrt(2), then shape the kernel.
  float stretch = (dir.x * dir.x + dir.y * dir.y) * rcp_lo(max(abs(dir.x), abs(dir.y)));
  vec2 len2 = vec2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
  float clp = rcp_lo(lob);
  vec3 f = vec3(ijfeR.z, ijfeG.z, ijfeB.z);
  vec3 g = vec3(klhgR.w, klhgG.w, klhgB.w);
  vec3 j = vec3(ijfeR.y, ijfeG.y, ijfeB.y);
  vec3 k = vec3(klhgR.x, klhgG.x, klhgB.x);
  vec3 lo = min(min(f, min(g, j)), k);
  vec3 hi = max(max(f, max(g, j)), k);
  vec3 acc = vec3(0.0);
  float weight = 0.0;
  tap(acc, weight, vec2(0.0, -1.0) - pp, dir, len2, lob, clp, vec3(bczzR.x, bczzG.x, bczzB.x));
  tap(acc, weight, vec2(1.0, -1.0) - pp, dir, len2, lob, clp, vec3(bczzR.y, bczzG.y, bczzB.y));
  tap(acc, weight, vec2(-1.0, 1.0) - pp, dir, len2, lob, clp, vec3(ijfeR.x, ijfeG.x, ijfeB.x));
  tap(acc, weight, vec2(0.0, 1.0) - pp, dir, len2, lob, clp, j);
  tap(acc, weight, vec2(0.0, 0.0) - pp, dir, len2, lob, clp, f);
  tap(acc, weight, vec2(-1.0, 0.0) - pp, dir, len2, lob, clp, vec3(ijfeR.w, ijfeG.w, ijfeB.w));
  tap(acc, weight, vec2(1.0, 1.0) - pp, dir, len2, lob, clp, k);
  tap(acc, weight, vec2(2.0, 1.0) - pp, dir, len2, lob, clp, vec3(klhgR.y, klhgG.y, klhgB.y));
  tap(acc, weight, vec2(2.0, 0.0) - pp, dir, len2, lob, clp, vec3(klhgR.z, klhgG.z, klhgB.z));
  tap(acc, weight, vec2(1.0, 0.0) - pp, dir, len2, lob, clp, g);
  tap(acc, weight, vec2(1.0, 2.0) - pp, dir, len2, lob, clp, vec3(zzonR.z, zzonG.z, zzonB.z));
  tap(acc, weight, vec2(0.0, 2.0) - pp, dir, len2, lob, clp, vec3(zzonR.w, zzonG.w, zzonB.w));
  // Normalised, and kept inside the 2x2 around f against ringing.
  return min(hi, max(lo, acc / weight));
}

void main() {
  // One group: a 16 x 16 block, four 8 x 8 quarters.
  uvec2 base = uvec2(gl_LocalInvocationID.x % 8u, gl_LocalInvocationID.x / 8u) + gl_WorkGroupID.xy * 16u;
  ivec2 size = imageSize(result);
  for (uint q = 0u; q < 4u; ++q) {
    uvec2 p = base + uvec2((q & 1u) * 8u, (q >> 1u) * 8u);
    if (p.x < uint(size.x) && p.y < uint(size.y)) imageStore(result, ivec2(p), vec4(easu(p), 1.0));
  }
}
