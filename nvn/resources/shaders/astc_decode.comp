// ASTC (LDR, 2D footprints) to RGBA8, one invocation per texel, decoding exactly as the
// CPU decoder does: the top 8 bits of the 16-bit interpolation, the error colour
// (255, 0, 255, 255) for reserved, invalid and HDR blocks.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) readonly buffer Blocks { uint blocks[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Texels { uint texels[]; };

layout(push_constant) uniform Level {
  uint width;
  uint height;
  uint layers;
  uint block_width;
  uint block_height;
  uint srgb;
  uint in_base;   // word index of the level's first block
  uint out_base;  // word index of the level's first texel
} pc;

const uint kError = 0xFFFF00FFu;  // (255, 0, 255, 255), R in the low byte

// The block's words (0-3) and, bit-reversed for the weights, (4-7).
uint g_words[8];

// n <= 32 bits of the block view at `base` from bit `pos`; bits past 128 read as 0.
uint bits_at(uint base, uint pos, uint n) {
  if (n == 0u || pos >= 128u) return 0u;
  uint wi = pos >> 5, sh = pos & 31u;
  uint v = g_words[base + wi] >> sh;
  if (sh != 0u && wi < 3u) v |= g_words[base + wi + 1u] << (32u - sh);
  return n >= 32u ? v : v & ((1u << n) - 1u);
}

// The same, with the bits from `end` on cleared (the end of a sequence).
uint seq_bits(uint base, uint pos, uint n, uint end) {
  if (pos >= end) return 0u;
  return bits_at(base, pos, min(n, end - pos));
}

// The 21 ranges: levels, plain bits, kind (0 bits, 1 trit, 2 quint).
const uint kBits[21] = uint[21](1, 0, 2, 0, 1, 3, 1, 2, 4, 2, 3, 5, 3, 4, 6, 4, 5, 7, 5, 6, 8);
const uint kKind[21] = uint[21](0, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0, 2, 1, 0);

uint ise_bits(uint count, uint range) {
  uint bits = count * kBits[range];
  if (kKind[range] == 1u) bits += (count * 8u + 4u) / 5u;
  if (kKind[range] == 2u) bits += (count * 7u + 2u) / 3u;
  return bits;
}

uint bit_of(uint v, uint i) { return (v >> i) & 1u; }

uint trit_digit(uint T, uint k) {
  uint c, t4, t3;
  if (((T >> 2) & 7u) == 7u) {
    c = ((T >> 5) & 7u) << 2 | (T & 3u);
    t4 = 2u;
    t3 = 2u;
  } else {
    c = T & 31u;
    if (((T >> 5) & 3u) == 3u) {
      t4 = 2u;
      t3 = bit_of(T, 7u);
    } else {
      t4 = bit_of(T, 7u);
      t3 = (T >> 5) & 3u;
    }
  }
  if (k == 4u) return t4;
  if (k == 3u) return t3;
  uint t2, t1, t0;
  if ((c & 3u) == 3u) {
    t2 = 2u;
    t1 = bit_of(c, 4u);
    t0 = bit_of(c, 3u) << 1 | (bit_of(c, 2u) & ~bit_of(c, 3u) & 1u);
  } else if (((c >> 2) & 3u) == 3u) {
    t2 = 2u;
    t1 = 2u;
    t0 = c & 3u;
  } else {
    t2 = bit_of(c, 4u);
    t1 = (c >> 2) & 3u;
    t0 = bit_of(c, 1u) << 1 | (bit_of(c, 0u) & ~bit_of(c, 1u) & 1u);
  }
  return k == 2u ? t2 : k == 1u ? t1 : t0;
}

uint quint_digit(uint Q, uint k) {
  uint q2, q1, q0;
  if (((Q >> 1) & 3u) == 3u && ((Q >> 5) & 3u) == 0u) {
    q2 = bit_of(Q, 0u) << 2 | (bit_of(Q, 4u) & ~bit_of(Q, 0u) & 1u) << 1 | (bit_of(Q, 3u) & ~bit_of(Q, 0u) & 1u);
    q1 = 4u;
    q0 = 4u;
  } else {
    uint c;
    if (((Q >> 1) & 3u) == 3u) {
      q2 = 4u;
      c = ((Q >> 3) & 3u) << 3 | (~(Q >> 5) & 3u) << 1 | bit_of(Q, 0u);
    } else {
      q2 = (Q >> 5) & 3u;
      c = Q & 31u;
    }
    if ((c & 7u) == 5u) {
      q1 = 4u;
      q0 = (c >> 3) & 3u;
    } else {
      q1 = (c >> 3) & 3u;
      q0 = c & 7u;
    }
  }
  return k == 2u ? q2 : k == 1u ? q1 : q0;
}

// Value i of a sequence of `count` values of `range` from bit `offset`: its plain bits in
// x, its trit or quint digit in y.
uvec2 ise_value(uint base, uint offset, uint count, uint range, uint i) {
  uint nb = kBits[range];
  uint end = offset + ise_bits(count, range);
  if (kKind[range] == 0u) return uvec2(seq_bits(base, offset + i * nb, nb, end), 0u);
  if (kKind[range] == 1u) {
    uint g = offset + (i / 5u) * (5u * nb + 8u), k = i % 5u;
    uint T = seq_bits(base, g + nb, 2u, end) | seq_bits(base, g + 2u * nb + 2u, 2u, end) << 2 |
             seq_bits(base, g + 3u * nb + 4u, 1u, end) << 4 | seq_bits(base, g + 4u * nb + 5u, 2u, end) << 5 |
             seq_bits(base, g + 5u * nb + 7u, 1u, end) << 7;
    uint at = k == 0u ? 0u : k == 1u ? nb + 2u : k == 2u ? 2u * nb + 4u : k == 3u ? 3u * nb + 5u : 4u * nb + 7u;
    return uvec2(seq_bits(base, g + at, nb, end), trit_digit(T, k));
  }
  uint g = offset + (i / 3u) * (3u * nb + 7u), k = i % 3u;
  uint Q = seq_bits(base, g + nb, 3u, end) | seq_bits(base, g + 2u * nb + 3u, 2u, end) << 3 |
           seq_bits(base, g + 3u * nb + 5u, 2u, end) << 5;
  uint at = k == 0u ? 0u : k == 1u ? nb + 3u : 2u * nb + 5u;
  return uvec2(seq_bits(base, g + at, nb, end), quint_digit(Q, k));
}

uint replicate_bits(uint value, uint bits, uint to) {
  uint v = 0u;
  for (uint have = 0u; have < to; have += bits) v = v << bits | value;
  return v >> (bits * ((to + bits - 1u) / bits) - to);
}

int unquant_color(uint range, uvec2 v) {
  uint nb = kBits[range], m = v.x, d = v.y;
  if (kKind[range] == 0u) return int(replicate_bits(m, nb, 8u));
  uint a = (m & 1u) != 0u ? 0x1FFu : 0u, b = 0u, c = 0u;
  uint bb = bit_of(m, 1u), cc = bit_of(m, 2u), dd = bit_of(m, 3u), ee = bit_of(m, 4u), ff = bit_of(m, 5u);
  if (kKind[range] == 1u) {
    if (nb == 1u) { c = 204u; }
    else if (nb == 2u) { c = 93u; b = bb << 8 | bb << 4 | bb << 2 | bb << 1; }
    else if (nb == 3u) { c = 44u; b = cc << 8 | bb << 7 | cc << 3 | bb << 2 | cc << 1 | bb; }
    else if (nb == 4u) { c = 22u; b = dd << 8 | cc << 7 | bb << 6 | dd << 2 | cc << 1 | bb; }
    else if (nb == 5u) { c = 11u; b = ee << 8 | dd << 7 | cc << 6 | bb << 5 | ee << 1 | dd; }
    else if (nb == 6u) { c = 5u; b = ff << 8 | ee << 7 | dd << 6 | cc << 5 | bb << 4 | ff; }
  } else {
    if (nb == 1u) { c = 113u; }
    else if (nb == 2u) { c = 54u; b = bb << 8 | bb << 3 | bb << 2; }
    else if (nb == 3u) { c = 26u; b = cc << 8 | bb << 7 | cc << 2 | bb << 1 | cc; }
    else if (nb == 4u) { c = 13u; b = dd << 8 | cc << 7 | bb << 6 | dd << 1 | cc; }
    else if (nb == 5u) { c = 6u; b = ee << 8 | dd << 7 | cc << 6 | bb << 5 | ee; }
  }
  if (nb == 0u) return 0;
  uint t = (d * c + b) ^ a;
  return int(((a & 0x80u) | (t >> 2)) & 0xFFu);
}

uint unquant_weight(uint range, uvec2 v) {
  uint nb = kBits[range], m = v.x, d = v.y, o;
  if (kKind[range] == 0u) {
    o = replicate_bits(m, nb, 6u);
  } else if (nb == 0u) {
    o = kKind[range] == 1u ? (d == 0u ? 0u : d == 1u ? 32u : 63u)
                           : (d == 0u ? 0u : d == 1u ? 16u : d == 2u ? 32u : d == 3u ? 47u : 63u);
  } else {
    uint a = (m & 1u) != 0u ? 0x7Fu : 0u, b = 0u, c = 0u;
    uint bb = bit_of(m, 1u), cc = bit_of(m, 2u);
    if (kKind[range] == 1u) {
      if (nb == 1u) { c = 50u; }
      else if (nb == 2u) { c = 23u; b = bb << 6 | bb << 2 | bb; }
      else { c = 11u; b = cc << 6 | bb << 5 | cc << 1 | bb; }
    } else {
      if (nb == 1u) { c = 28u; }
      else { c = 13u; b = bb << 6 | bb << 1; }
    }
    uint t = (d * c + b) ^ a;
    o = ((a & 0x20u) | (t >> 2)) & 0xFFu;
  }
  return o > 32u ? o + 1u : o;
}

// The 11-bit block mode; false for reserved encodings.
bool decode_mode(uint mode, out uint w, out uint h, out bool dual, out uint range) {
  uint r, hp = bit_of(mode, 9u);
  dual = bit_of(mode, 10u) != 0u;
  uint a = (mode >> 5) & 3u;
  w = 0u;
  h = 0u;
  range = 0u;
  if ((mode & 3u) != 0u) {
    r = bit_of(mode, 4u) | (mode & 3u) << 1;
    uint b = (mode >> 7) & 3u;
    uint sel = (mode >> 2) & 3u;
    if (sel == 0u) { w = b + 4u; h = a + 2u; }
    else if (sel == 1u) { w = b + 8u; h = a + 2u; }
    else if (sel == 2u) { w = a + 2u; h = b + 8u; }
    else {
      b &= 1u;
      if ((mode & 0x100u) != 0u) { w = b + 2u; h = a + 2u; }
      else { w = a + 2u; h = b + 6u; }
    }
  } else {
    r = bit_of(mode, 4u) | ((mode >> 2) & 3u) << 1;
    if (((mode >> 2) & 3u) == 0u) return false;
    uint b = (mode >> 9) & 3u;
    uint sel = (mode >> 7) & 3u;
    if (sel == 0u) { w = 12u; h = a + 2u; }
    else if (sel == 1u) { w = a + 2u; h = 12u; }
    else if (sel == 2u) { w = a + 6u; h = b + 6u; dual = false; hp = 0u; }
    else {
      if (a == 0u) { w = 6u; h = 10u; }
      else if (a == 1u) { w = 10u; h = 6u; }
      else return false;
    }
  }
  range = (r - 2u) + 6u * hp;
  return true;
}

uint hash52(uint p) {
  p ^= p >> 15;
  p *= 0xEEDE0891u;
  p ^= p >> 5;
  p += p << 16;
  p ^= p >> 7;
  p ^= p >> 3;
  p ^= p << 6;
  p ^= p >> 17;
  return p;
}

uint select_partition(uint seed, uint x, uint y, uint count, bool small_block) {
  if (small_block) {
    x <<= 1;
    y <<= 1;
  }
  seed += (count - 1u) * 1024u;
  uint rnum = hash52(seed);
  uint s[8];
  for (uint i = 0u; i < 8u; ++i) {
    s[i] = (rnum >> (4u * i)) & 0xFu;
    s[i] *= s[i];
  }
  uint sh1, sh2;
  if ((seed & 1u) != 0u) {
    sh1 = (seed & 2u) != 0u ? 4u : 5u;
    sh2 = count == 3u ? 6u : 5u;
  } else {
    sh1 = count == 3u ? 6u : 5u;
    sh2 = (seed & 2u) != 0u ? 4u : 5u;
  }
  for (uint i = 0u; i < 8u; ++i) s[i] >>= (i & 1u) != 0u ? sh2 : sh1;
  uint a = (s[0] * x + s[1] * y + (rnum >> 14)) & 0x3Fu;
  uint b = (s[2] * x + s[3] * y + (rnum >> 10)) & 0x3Fu;
  uint c = (s[4] * x + s[5] * y + (rnum >> 6)) & 0x3Fu;
  uint d = (s[6] * x + s[7] * y + (rnum >> 2)) & 0x3Fu;
  if (count < 4u) d = 0u;
  if (count < 3u) c = 0u;
  if (a >= b && a >= c && a >= d) return 0u;
  if (b >= c && b >= d) return 1u;
  if (c >= d) return 2u;
  return 3u;
}

int clamp255(int v) { return clamp(v, 0, 255); }

void bit_transfer_signed(inout int a, inout int b) {
  b = (b >> 1) | (a & 0x80);
  a = (a >> 1) & 0x3F;
  if ((a & 0x20) != 0) a -= 0x40;
}

ivec4 blue_contract(int r, int g, int b, int a) { return ivec4((r + b) >> 1, (g + b) >> 1, b, a); }

bool hdr_mode(uint cem) { return cem == 2u || cem == 3u || cem == 7u || cem == 11u || cem == 14u || cem == 15u; }

// LDR endpoint modes (HDR ones are refused before).
void decode_endpoints(uint cem, int v[8], out ivec4 e0, out ivec4 e1) {
  if (cem == 0u) {
    e0 = ivec4(v[0], v[0], v[0], 255);
    e1 = ivec4(v[1], v[1], v[1], 255);
  } else if (cem == 1u) {
    int l0 = (v[0] >> 2) | (v[1] & 0xC0);
    int l1 = min(l0 + (v[1] & 0x3F), 255);
    e0 = ivec4(l0, l0, l0, 255);
    e1 = ivec4(l1, l1, l1, 255);
  } else if (cem == 4u) {
    e0 = ivec4(v[0], v[0], v[0], v[2]);
    e1 = ivec4(v[1], v[1], v[1], v[3]);
  } else if (cem == 5u) {
    int a0 = v[0], b0 = v[1], a2 = v[2], b2 = v[3];
    bit_transfer_signed(b0, a0);
    bit_transfer_signed(b2, a2);
    e0 = ivec4(a0, a0, a0, a2);
    int l = clamp255(a0 + b0), a = clamp255(a2 + b2);
    e1 = ivec4(l, l, l, a);
  } else if (cem == 6u) {
    e0 = ivec4((v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, 255);
    e1 = ivec4(v[0], v[1], v[2], 255);
  } else if (cem == 8u || cem == 12u) {
    int a0 = cem == 12u ? v[6] : 255, a1 = cem == 12u ? v[7] : 255;
    if (v[1] + v[3] + v[5] >= v[0] + v[2] + v[4]) {
      e0 = ivec4(v[0], v[2], v[4], a0);
      e1 = ivec4(v[1], v[3], v[5], a1);
    } else {
      e0 = blue_contract(v[1], v[3], v[5], a1);
      e1 = blue_contract(v[0], v[2], v[4], a0);
    }
  } else if (cem == 9u || cem == 13u) {
    int x[8] = v;
    bit_transfer_signed(x[1], x[0]);
    bit_transfer_signed(x[3], x[2]);
    bit_transfer_signed(x[5], x[4]);
    if (cem == 13u) {
      bit_transfer_signed(x[7], x[6]);
    } else {
      x[6] = 255;
      x[7] = 0;
    }
    if (x[1] + x[3] + x[5] >= 0) {
      e0 = ivec4(x[0], x[2], x[4], x[6]);
      e1 = ivec4(x[0] + x[1], x[2] + x[3], x[4] + x[5], x[6] + x[7]);
    } else {
      e0 = blue_contract(x[0] + x[1], x[2] + x[3], x[4] + x[5], x[6] + x[7]);
      e1 = blue_contract(x[0], x[2], x[4], x[6]);
    }
    e0 = clamp(e0, 0, 255);
    e1 = clamp(e1, 0, 255);
  } else {  // 10
    e0 = ivec4((v[0] * v[3]) >> 8, (v[1] * v[3]) >> 8, (v[2] * v[3]) >> 8, v[4]);
    e1 = ivec4(v[0], v[1], v[2], v[5]);
  }
}

// Texel (s, t) of the block in g_words.
uint decode_texel(uint s, uint t, uint bw, uint bh, bool srgb) {
  uint mode = g_words[0] & 0x7FFu;
  if ((mode & 0x1FFu) == 0x1FCu) {
    if ((mode & 0x200u) != 0u) return kError;
    return ((g_words[2] >> 8) & 0xFFu) | (g_words[2] >> 24) << 8 | ((g_words[3] >> 8) & 0xFFu) << 16 |
           (g_words[3] >> 24) << 24;
  }
  uint gw, gh, wrange;
  bool dual;
  if (!decode_mode(mode, gw, gh, dual, wrange) || gw > bw || gh > bh) return kError;
  uint planes = dual ? 2u : 1u;
  uint wcount = gw * gh * planes;
  if (wcount > 64u) return kError;
  uint wbits = ise_bits(wcount, wrange);
  if (wbits < 24u || wbits > 96u) return kError;
  uint parts = ((g_words[0] >> 11) & 3u) + 1u;
  if (parts == 4u && dual) return kError;

  uint cem[4] = uint[4](0u, 0u, 0u, 0u);
  uint below = 128u - wbits;
  uint color_start;
  uint seed = 0u;
  if (parts == 1u) {
    cem[0] = bits_at(0u, 13u, 4u);
    color_start = 17u;
  } else {
    seed = bits_at(0u, 13u, 10u);
    color_start = 29u;
    uint enc = bits_at(0u, 23u, 6u);
    uint base = enc & 3u;
    if (base == 0u) {
      for (uint p = 0u; p < parts; ++p) cem[p] = (enc >> 2) & 15u;
    } else {
      uint extra = 3u * parts - 4u;
      below -= extra;
      enc |= bits_at(0u, below, extra) << 6;
      uint pos = 2u;
      for (uint p = 0u; p < parts; ++p, ++pos) cem[p] = (((enc >> pos) & 1u) + base - 1u) << 2;
      for (uint p = 0u; p < parts; ++p, pos += 2u) cem[p] |= (enc >> pos) & 3u;
    }
  }
  uint plane2 = 0u;
  if (dual) {
    below -= 2u;
    plane2 = bits_at(0u, below, 2u);
  }
  uint values = 0u;
  for (uint p = 0u; p < parts; ++p) values += ((cem[p] >> 2) + 1u) * 2u;
  if (values > 18u || below < color_start) return kError;
  uint color_bits = below - color_start;
  int crange = 20;
  while (crange >= 0 && ise_bits(values, uint(crange)) > color_bits) --crange;
  if (crange < 4) return kError;
  for (uint p = 0u; p < parts; ++p)
    if (hdr_mode(cem[p])) return kError;

  uint part = parts > 1u ? select_partition(seed, s, t, parts, bw * bh < 31u) : 0u;
  uint at = 0u;
  for (uint p = 0u; p < part; ++p) at += ((cem[p] >> 2) + 1u) * 2u;
  uint n = ((cem[part] >> 2) + 1u) * 2u;
  int v[8] = int[8](0, 0, 0, 0, 0, 0, 0, 0);
  for (uint i = 0u; i < n; ++i)
    v[i] = unquant_color(uint(crange), ise_value(0u, color_start, values, uint(crange), at + i));
  ivec4 e0, e1;
  decode_endpoints(cem[part], v, e0, e1);

  // Weight infill from the grid.
  uint ds = (1024u + bw / 2u) / (bw - 1u), dt = (1024u + bh / 2u) / (bh - 1u);
  uint gs = (ds * s * (gw - 1u) + 32u) >> 6, gt = (dt * t * (gh - 1u) + 32u) >> 6;
  uint js = gs >> 4, fs = gs & 15u, jt = gt >> 4, ft = gt & 15u;
  uint w11 = (fs * ft + 8u) >> 4, w10 = ft - w11, w01 = fs - w11, w00 = 16u - fs - ft + w11;
  uint v0 = js + jt * gw, last = gw * gh - 1u;
  uint idx[4] = uint[4](v0, min(v0 + 1u, last), min(v0 + gw, last), min(v0 + gw + 1u, last));
  uint fw[4] = uint[4](w00, w01, w10, w11);
  uint weight[2] = uint[2](0u, 0u);
  for (uint pl = 0u; pl < planes; ++pl) {
    uint sum = 0u;
    for (uint k = 0u; k < 4u; ++k) {
      if (fw[k] == 0u) continue;
      sum += unquant_weight(wrange, ise_value(4u, 0u, wcount, wrange, idx[k] * planes + pl)) * fw[k];
    }
    weight[pl] = (sum + 8u) >> 4;
  }

  uint out_texel = 0u;
  for (uint k = 0u; k < 4u; ++k) {
    int c0 = srgb ? e0[k] * 256 + 128 : e0[k] * 257;
    int c1 = srgb ? e1[k] * 256 + 128 : e1[k] * 257;
    int w = int(dual && k == plane2 ? weight[1] : weight[0]);
    uint c = uint((c0 * 64 + 32 + w * (c1 - c0)) >> 14) & 0xFFu;
    out_texel |= c << (8u * k);
  }
  return out_texel;
}

void main() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y, z = gl_GlobalInvocationID.z;
  if (x >= pc.width || y >= pc.height || z >= pc.layers) return;
  uint bw = pc.block_width, bh = pc.block_height;
  uint bx = x / bw, by = y / bh;
  uint blocks_wide = (pc.width + bw - 1u) / bw, blocks_high = (pc.height + bh - 1u) / bh;
  uint at = pc.in_base + ((z * blocks_high + by) * blocks_wide + bx) * 4u;
  for (uint i = 0u; i < 4u; ++i) g_words[i] = blocks[at + i];
  for (uint i = 0u; i < 4u; ++i) g_words[4u + i] = bitfieldReverse(g_words[3u - i]);
  texels[pc.out_base + (z * pc.height + y) * pc.width + x] = decode_texel(x - bx * bw, y - by * bh, bw, bh, pc.srgb != 0u);
}
