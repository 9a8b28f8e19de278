// ECDSA verification on the NIST P-256 curve. Plain arithmetic with no tables (products
// by Montgomery multiplication): it runs once per install and only ever sees public values.
#include "launcher/update/update_crypto.h"

namespace nx::launcher {

namespace {

struct u256 {
  std::uint32_t v[8];  // least significant limb first
};

struct pt_jac {
  u256 X, Y, Z;  // the affine point (X/Z^2, Y/Z^3); Z = 0 is the point at infinity
};

constexpr u256 N = {{0xfc632551, 0xf3b9cac2, 0xa7179e84, 0xbce6faad, 0xffffffff, 0xffffffff,
                     0x00000000, 0xffffffff}};
constexpr u256 P = {{0xffffffff, 0xffffffff, 0xffffffff, 0x00000000, 0x00000000, 0x00000000,
                     0x00000001, 0xffffffff}};
constexpr pt_jac G = {{{0xd898c296, 0xf4a13945, 0x2deb33a0, 0x77037d81, 0x63a440f2, 0xf8bce6e5,
                        0xe12c4247, 0x6b17d1f2}},
                      {{0x37bf51f5, 0xcbb64068, 0x6b315ece, 0x2bce3357, 0x7c0f9e16, 0x8ee7eb4a,
                        0xfe1a7f9b, 0x4fe342e2}},
                      {{1, 0, 0, 0, 0, 0, 0, 0}}};
constexpr u256 B = {{0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0, 0x769886bc, 0xb3ebbd55,
                     0xaa3a93e7, 0x5ac635d8}};
constexpr u256 kOne = {{1, 0, 0, 0, 0, 0, 0, 0}};

bool is_zero(const u256& a) {
  std::uint32_t any = 0;
  for (std::uint32_t x : a.v) any |= x;
  return any == 0;
}

int u_cmp(const u256& a, const u256& b) {
  for (int i = 7; i >= 0; i--)
    if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
  return 0;
}

// a - b, borrow dropped; returns the borrow.
std::uint32_t u_sub(u256& out, const u256& a, const u256& b) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < 8; i++) {
    std::uint64_t d = std::uint64_t(a.v[i]) - b.v[i] - borrow;
    out.v[i] = std::uint32_t(d);
    borrow = (d >> 32) & 1;
  }
  return std::uint32_t(borrow);
}

// (a + b) mod m for a, b below m.
void add_mod(u256& out, const u256& a, const u256& b, const u256& m) {
  u256 s;
  std::uint64_t carry = 0;
  for (int i = 0; i < 8; i++) {
    std::uint64_t t = std::uint64_t(a.v[i]) + b.v[i] + carry;
    s.v[i] = std::uint32_t(t);
    carry = t >> 32;
  }
  if (carry || u_cmp(s, m) >= 0) u_sub(s, s, m);
  out = s;
}

// (a - b) mod m as a plus the negated b.
void sub_mod(u256& out, const u256& a, const u256& b, const u256& m) {
  if (is_zero(b)) {
    out = a;
    return;
  }
  u256 neg;
  u_sub(neg, m, b);
  add_mod(out, a, neg, m);
}

// a * b / 2^256 mod m for a, b below an odd m (Montgomery's product, word by word);
// m_inv is -1/m mod 2^32.
void mont_mul(u256& out, const u256& a, const u256& b, const u256& m, std::uint32_t m_inv) {
  std::uint32_t t[10] = {};
  for (int i = 0; i < 8; i++) {
    std::uint64_t c = 0;
    for (int j = 0; j < 8; j++) {
      const std::uint64_t x = std::uint64_t(t[j]) + std::uint64_t(a.v[j]) * b.v[i] + c;
      t[j] = std::uint32_t(x);
      c = x >> 32;
    }
    std::uint64_t x = std::uint64_t(t[8]) + c;
    t[8] = std::uint32_t(x);
    t[9] = std::uint32_t(x >> 32);
    const std::uint32_t q = t[0] * m_inv;
    c = (std::uint64_t(t[0]) + std::uint64_t(q) * m.v[0]) >> 32;
    for (int j = 1; j < 8; j++) {
      x = std::uint64_t(t[j]) + std::uint64_t(q) * m.v[j] + c;
      t[j - 1] = std::uint32_t(x);
      c = x >> 32;
    }
    x = std::uint64_t(t[8]) + c;
    t[7] = std::uint32_t(x);
    t[8] = t[9] + std::uint32_t(x >> 32);
  }
  u256 r;
  for (int j = 0; j < 8; j++) r.v[j] = t[j];
  if (t[8] != 0 || u_cmp(r, m) >= 0) u_sub(r, r, m);
  out = r;
}

// What a modulus's products need: -1/m mod 2^32, and 2^512 mod m, which turns a
// Montgomery product back into the plain one.
struct Modulus {
  std::uint32_t m_inv;
  u256 r2;
};

Modulus modulus_of(const u256& m) {
  Modulus k;
  std::uint32_t inv = m.v[0];  // right in the low 3 bits; each step doubles them
  for (int i = 0; i < 5; i++) inv *= 2 - m.v[0] * inv;
  k.m_inv = 0u - inv;
  u256 r = kOne;
  for (int i = 0; i < 512; i++) add_mod(r, r, r, m);
  k.r2 = r;
  return k;
}

const Modulus& modulus(const u256& m) {
  static const Modulus p = modulus_of(P), n = modulus_of(N);
  return u_cmp(m, P) == 0 ? p : n;
}

// (a * b) mod m for a, b below m, m being P or N.
void mul_mod(u256& out, const u256& a, const u256& b, const u256& m) {
  const Modulus& k = modulus(m);
  u256 t;
  mont_mul(t, a, b, m, k.m_inv);
  mont_mul(out, t, k.r2, m, k.m_inv);
}

// a^(m-2) mod m: the inverse for a prime m.
void inv_mod(u256& out, const u256& a, const u256& m) {
  u256 e, two = {{2, 0, 0, 0, 0, 0, 0, 0}};
  u_sub(e, m, two);
  u256 r = kOne;
  for (int bit = 255; bit >= 0; bit--) {
    mul_mod(r, r, r, m);
    if ((e.v[bit / 32] >> (bit % 32)) & 1) mul_mod(r, r, a, m);
  }
  out = r;
}

bool on_curve(const u256& x, const u256& y) {
  u256 y2, x2, x3, rhs, three_x;
  mul_mod(y2, y, y, P);
  mul_mod(x2, x, x, P);
  mul_mod(x3, x2, x, P);
  add_mod(three_x, x, x, P);
  add_mod(three_x, three_x, x, P);
  sub_mod(rhs, x3, three_x, P);
  add_mod(rhs, rhs, B, P);
  return u_cmp(y2, rhs) == 0;
}

void pt_double(pt_jac& out, const pt_jac& q) {
  if (is_zero(q.Z) || is_zero(q.Y)) {
    out = pt_jac{};
    return;
  }
  u256 delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
  mul_mod(delta, q.Z, q.Z, P);
  mul_mod(gamma, q.Y, q.Y, P);
  mul_mod(beta, q.X, gamma, P);
  // alpha = 3 (X - delta)(X + delta), the a = -3 shortcut
  sub_mod(t1, q.X, delta, P);
  add_mod(t2, q.X, delta, P);
  mul_mod(alpha, t1, t2, P);
  add_mod(t1, alpha, alpha, P);
  add_mod(alpha, t1, alpha, P);
  // X3 = alpha^2 - 8 beta
  mul_mod(x3, alpha, alpha, P);
  add_mod(t1, beta, beta, P);  // 2 beta
  add_mod(t1, t1, t1, P);      // 4 beta
  add_mod(t2, t1, t1, P);      // 8 beta
  sub_mod(x3, x3, t2, P);
  // Z3 = (Y + Z)^2 - gamma - delta
  add_mod(z3, q.Y, q.Z, P);
  mul_mod(z3, z3, z3, P);
  sub_mod(z3, z3, gamma, P);
  sub_mod(z3, z3, delta, P);
  // Y3 = alpha (4 beta - X3) - 8 gamma^2
  sub_mod(t1, t1, x3, P);
  mul_mod(y3, alpha, t1, P);
  mul_mod(t2, gamma, gamma, P);
  add_mod(t2, t2, t2, P);
  add_mod(t2, t2, t2, P);
  add_mod(t2, t2, t2, P);
  sub_mod(y3, y3, t2, P);
  out.X = x3;
  out.Y = y3;
  out.Z = z3;
}

void pt_add(pt_jac& out, const pt_jac& q1, const pt_jac& q2) {
  if (is_zero(q1.Z)) {
    out = q2;
    return;
  }
  if (is_zero(q2.Z)) {
    out = q1;
    return;
  }
  u256 z1z1, z2z2, u1, u2, s1, s2, t;
  mul_mod(z1z1, q1.Z, q1.Z, P);
  mul_mod(z2z2, q2.Z, q2.Z, P);
  mul_mod(u1, q1.X, z2z2, P);
  mul_mod(u2, q2.X, z1z1, P);
  mul_mod(t, q2.Z, z2z2, P);
  mul_mod(s1, q1.Y, t, P);
  mul_mod(t, q1.Z, z1z1, P);
  mul_mod(s2, q2.Y, t, P);
  if (u_cmp(u1, u2) == 0) {
    if (u_cmp(s1, s2) == 0)
      pt_double(out, q1);
    else
      out = pt_jac{};
    return;
  }
  u256 h, r, h2, h3, u1h2, x3, y3, z3;
  sub_mod(h, u2, u1, P);
  sub_mod(r, s2, s1, P);
  mul_mod(h2, h, h, P);
  mul_mod(h3, h2, h, P);
  mul_mod(u1h2, u1, h2, P);
  // X3 = R^2 - H^3 - 2 U1 H^2
  mul_mod(x3, r, r, P);
  sub_mod(x3, x3, h3, P);
  sub_mod(x3, x3, u1h2, P);
  sub_mod(x3, x3, u1h2, P);
  // Y3 = R (U1 H^2 - X3) - S1 H^3
  sub_mod(t, u1h2, x3, P);
  mul_mod(y3, r, t, P);
  mul_mod(t, s1, h3, P);
  sub_mod(y3, y3, t, P);
  // Z3 = H Z1 Z2
  mul_mod(z3, h, q1.Z, P);
  mul_mod(z3, z3, q2.Z, P);
  out.X = x3;
  out.Y = y3;
  out.Z = z3;
}

void pt_mul(pt_jac& out, const pt_jac& q, const u256& k) {
  pt_jac r{};
  for (int bit = 255; bit >= 0; bit--) {
    pt_double(r, r);
    if ((k.v[bit / 32] >> (bit % 32)) & 1) pt_add(r, r, q);
  }
  out = r;
}

u256 from_bytes(const std::uint8_t* b) {
  u256 out;
  for (int i = 0; i < 8; i++) {
    const std::uint8_t* p = b + 32 - 4 * (i + 1);
    out.v[i] = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }
  return out;
}

}  // namespace

bool uc_p256_verify(const std::uint8_t digest[32], const std::uint8_t sig[64],
                    const std::uint8_t pub[64]) {
  u256 r = from_bytes(sig), s = from_bytes(sig + 32);
  u256 x = from_bytes(pub), y = from_bytes(pub + 32);
  if (is_zero(r) || u_cmp(r, N) >= 0 || is_zero(s) || u_cmp(s, N) >= 0) return false;
  if (u_cmp(x, P) >= 0 || u_cmp(y, P) >= 0 || !on_curve(x, y)) return false;
  u256 e = from_bytes(digest);
  if (u_cmp(e, N) >= 0) u_sub(e, e, N);
  u256 w, u1, u2;
  inv_mod(w, s, N);
  mul_mod(u1, e, w, N);
  mul_mod(u2, r, w, N);
  pt_jac a, b, R;
  pt_mul(a, G, u1);
  pt_mul(b, pt_jac{x, y, kOne}, u2);
  pt_add(R, a, b);
  if (is_zero(R.Z)) return false;
  u256 zinv, zinv2, ax;
  inv_mod(zinv, R.Z, P);
  mul_mod(zinv2, zinv, zinv, P);
  mul_mod(ax, R.X, zinv2, P);
  if (u_cmp(ax, N) >= 0) u_sub(ax, ax, N);
  return u_cmp(ax, r) == 0;
}

}  // namespace nx::launcher
