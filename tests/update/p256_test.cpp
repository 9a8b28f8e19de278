// ECDSA P-256 verification against OpenSSL: signatures OpenSSL made, their bit flips,
// and hand-made signatures that reach the corner cases of the arithmetic.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>

#include "launcher/update/update_crypto.h"

using nx::launcher::uc_p256_verify;

namespace {

struct Ctx {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* bn = BN_CTX_new();
  BIGNUM* n = BN_new();
  BIGNUM* p = BN_new();
  BIGNUM* b = BN_new();
  Ctx() {
    EC_GROUP_get_order(group, n, bn);
    EC_GROUP_get_curve(group, p, nullptr, b, bn);
  }
  ~Ctx() {
    BN_free(n);
    BN_free(p);
    BN_free(b);
    BN_CTX_free(bn);
    EC_GROUP_free(group);
  }
};

Ctx& ctx() {
  static Ctx c;
  return c;
}

struct Bn {
  BIGNUM* v = BN_new();
  Bn() = default;
  explicit Bn(unsigned long w) { BN_set_word(v, w); }
  ~Bn() { BN_free(v); }
  Bn(const Bn&) = delete;
  operator BIGNUM*() const { return v; }
};

struct Pt {
  EC_POINT* v = EC_POINT_new(ctx().group);
  ~Pt() { EC_POINT_free(v); }
  operator EC_POINT*() const { return v; }
};

void put(const BIGNUM* x, std::uint8_t* out) { ASSERT_EQ(BN_bn2binpad(x, out, 32), 32); }

void random_below_n(BIGNUM* out) {
  do BN_rand_range(out, ctx().n);
  while (BN_is_zero(out));
}

void point_bytes(const EC_POINT* q, std::uint8_t pub[64]) {
  std::uint8_t oct[65];
  ASSERT_EQ(EC_POINT_point2oct(ctx().group, q, POINT_CONVERSION_UNCOMPRESSED, oct, 65, ctx().bn), 65u);
  std::memcpy(pub, oct + 1, 64);
}

// OpenSSL's verdict; a key that does not decode to a curve point is invalid.
bool oracle(const std::uint8_t digest[32], const std::uint8_t sig[64], const std::uint8_t pub[64]) {
  std::uint8_t oct[65];
  oct[0] = 4;
  std::memcpy(oct + 1, pub, 64);
  Pt q;
  if (!EC_POINT_oct2point(ctx().group, q, oct, 65, ctx().bn)) return false;
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_set_public_key(key, q);
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig, 32, nullptr), BN_bin2bn(sig + 32, 32, nullptr));
  int ok = ECDSA_do_verify(digest, 32, s, key);
  ECDSA_SIG_free(s);
  EC_KEY_free(key);
  return ok == 1;
}

// Signs by the textbook formula with private key d and nonce k, so that any digest
// value (n and above included) can be signed.
void sign(const std::uint8_t digest[32], const BIGNUM* d, const BIGNUM* k, std::uint8_t sig[64]) {
  Ctx& c = ctx();
  Pt R;
  EC_POINT_mul(c.group, R, k, nullptr, nullptr, c.bn);
  Bn x, r, e, kinv, t, s;
  EC_POINT_get_affine_coordinates(c.group, R, x, nullptr, c.bn);
  BN_nnmod(r, x, c.n, c.bn);
  BN_bin2bn(digest, 32, e);
  BN_nnmod(e, e, c.n, c.bn);
  BN_mod_inverse(kinv, k, c.n, c.bn);
  BN_mod_mul(t, r, d, c.n, c.bn);
  BN_mod_add(t, t, e, c.n, c.bn);
  BN_mod_mul(s, kinv, t, c.n, c.bn);
  put(r, sig);
  put(s, sig + 32);
}

void public_of(const BIGNUM* d, std::uint8_t pub[64]) {
  Pt q;
  EC_POINT_mul(ctx().group, q, d, nullptr, nullptr, ctx().bn);
  point_bytes(q, pub);
}

void expect_both(const std::uint8_t digest[32], const std::uint8_t sig[64], const std::uint8_t pub[64],
                 bool want, const char* what) {
  EXPECT_EQ(oracle(digest, sig, pub), want) << what << " (oracle)";
  EXPECT_EQ(uc_p256_verify(digest, sig, pub), want) << what;
}

class OpenSslSignatures : public testing::TestWithParam<int> {};

}  // namespace

// 200 signatures in ten shards, each accepted, and each with one bit flipped in the
// digest, the signature or the key judged as OpenSSL judges it.
TEST_P(OpenSslSignatures, AcceptedAndFlipsAgree) {
  std::mt19937 rng(1234 + GetParam());
  EC_KEY* key = nullptr;
  std::uint8_t pub[64];
  for (int i = 0; i < 20; i++) {
    if (i % 10 == 0) {
      EC_KEY_free(key);
      key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
      ASSERT_TRUE(EC_KEY_generate_key(key));
      point_bytes(EC_KEY_get0_public_key(key), pub);
    }
    std::uint8_t digest[32], sig[64];
    for (auto& x : digest) x = std::uint8_t(rng());
    ECDSA_SIG* s = ECDSA_do_sign(digest, 32, key);
    ASSERT_NE(s, nullptr);
    put(ECDSA_SIG_get0_r(s), sig);
    put(ECDSA_SIG_get0_s(s), sig + 32);
    ECDSA_SIG_free(s);
    expect_both(digest, sig, pub, true, "signature");

    std::uint8_t all[160];
    std::memcpy(all, digest, 32);
    std::memcpy(all + 32, sig, 64);
    std::memcpy(all + 96, pub, 64);
    int bit = int(rng() % (160 * 8));
    all[bit / 8] ^= std::uint8_t(1u << (bit % 8));
    bool want = oracle(all, all + 32, all + 96);
    EXPECT_EQ(uc_p256_verify(all, all + 32, all + 96), want) << "flip of bit " << bit;
  }
  EC_KEY_free(key);
}
INSTANTIATE_TEST_SUITE_P(Shards, OpenSslSignatures, testing::Range(0, 10));

TEST(P256, DigestOfNMakesU1Zero) {
  Bn d, k;
  random_below_n(d);
  random_below_n(k);
  std::uint8_t digest[32], sig[64], pub[64];
  put(ctx().n, digest);
  sign(digest, d, k, sig);
  public_of(d, pub);
  expect_both(digest, sig, pub, true, "digest n");
  std::memset(digest, 0xFF, 32);  // above n: reduced by n once
  sign(digest, d, k, sig);
  expect_both(digest, sig, pub, true, "digest 2^256-1");
  digest[31] ^= 1;
  expect_both(digest, sig, pub, false, "digest 2^256-2 under the other's signature");
}

TEST(P256, DoublingBranchWithTheBasePointAsKey) {
  // Key G (d = 1) and digest r give u1 = u2, so the final addition adds a point to itself.
  Bn one(1), k;
  random_below_n(k);
  Pt R;
  Bn x, r, kinv, s;
  EC_POINT_mul(ctx().group, R, k, nullptr, nullptr, ctx().bn);
  EC_POINT_get_affine_coordinates(ctx().group, R, x, nullptr, ctx().bn);
  BN_nnmod(r, x, ctx().n, ctx().bn);
  std::uint8_t digest[32], sig[64], pub[64];
  put(r, digest);
  sign(digest, one, k, sig);
  public_of(one, pub);
  expect_both(digest, sig, pub, true, "key G");
  sig[63] ^= 4;
  expect_both(digest, sig, pub, false, "key G, s flipped");
}

TEST(P256, SumIsThePointAtInfinity) {
  // u1 = -u2 d, so u1 G + u2 Q = 0.
  Ctx& c = ctx();
  Bn d, u2, u1, r, s, e, t;
  random_below_n(d);
  random_below_n(u2);
  random_below_n(r);
  BN_mod_mul(u1, u2, d, c.n, c.bn);
  BN_mod_sub(u1, c.n, u1, c.n, c.bn);
  BN_mod_inverse(t, u2, c.n, c.bn);
  BN_mod_mul(s, r, t, c.n, c.bn);
  BN_mod_mul(e, u1, s, c.n, c.bn);
  std::uint8_t digest[32], sig[64], pub[64];
  put(e, digest);
  put(r, sig);
  put(s, sig + 32);
  public_of(d, pub);
  expect_both(digest, sig, pub, false, "R at infinity");
}

TEST(P256, XOfRAtOrAboveNIsReducedOnce) {
  // R = (x, y) with n <= x < p; the key is made to fit R = u1 G + u2 Q.
  Ctx& c = ctx();
  Bn x, rhs, t, y;
  Pt R;
  for (unsigned long add = 0;; add++) {
    BN_add_word(BN_copy(x, c.n), add);
    BN_mod_sqr(rhs, x, c.p, c.bn);
    BN_mod_mul(rhs, rhs, x, c.p, c.bn);
    BN_mul_word(BN_copy(t, x), 3);
    BN_mod_sub(rhs, rhs, t, c.p, c.bn);
    BN_mod_add(rhs, rhs, c.b, c.p, c.bn);
    ERR_set_mark();
    bool root = BN_mod_sqrt(y, rhs, c.p, c.bn) != nullptr;
    ERR_pop_to_mark();
    if (root && EC_POINT_set_affine_coordinates(c.group, R, x, y, c.bn)) break;
  }
  Bn u1, u2, inv2, g, r, s, e;
  random_below_n(u1);
  random_below_n(u2);
  BN_mod_inverse(inv2, u2, c.n, c.bn);
  BN_mod_mul(g, u1, inv2, c.n, c.bn);
  BN_mod_sub(g, c.n, g, c.n, c.bn);  // -u1/u2
  Pt Q;
  ASSERT_TRUE(EC_POINT_mul(c.group, Q, g, R, inv2, c.bn));
  BN_sub(r, x, c.n);
  BN_mod_mul(s, r, inv2, c.n, c.bn);
  BN_mod_mul(e, u1, s, c.n, c.bn);
  std::uint8_t digest[32], sig[64], pub[64];
  put(e, digest);
  put(r, sig);
  put(s, sig + 32);
  point_bytes(Q, pub);
  expect_both(digest, sig, pub, true, "x(R) - n");
  put(x, sig);  // the unreduced x is not below n
  expect_both(digest, sig, pub, false, "x(R) itself");
}

TEST(P256, OutOfRangeHalvesAndBadKeys) {
  Ctx& c = ctx();
  Bn d, k;
  random_below_n(d);
  random_below_n(k);
  std::uint8_t digest[32], sig[64], pub[64];
  for (int i = 0; i < 32; i++) digest[i] = std::uint8_t(i * 7 + 1);
  sign(digest, d, k, sig);
  public_of(d, pub);
  expect_both(digest, sig, pub, true, "valid");

  std::uint8_t bad[64], n_bytes[32];
  put(c.n, n_bytes);
  struct {
    int half;
    bool use_n;
    const char* what;
  } cases[] = {{0, false, "r = 0"}, {1, false, "s = 0"}, {0, true, "r = n"}, {1, true, "s = n"}};
  for (auto& cs : cases) {
    std::memcpy(bad, sig, 64);
    if (cs.use_n)
      std::memcpy(bad + 32 * cs.half, n_bytes, 32);
    else
      std::memset(bad + 32 * cs.half, 0, 32);
    expect_both(digest, bad, pub, false, cs.what);
  }

  std::uint8_t key[64];
  std::memcpy(key, pub, 64);
  key[63] ^= 1;
  expect_both(digest, sig, key, false, "key off the curve");

  // X = p with a Y that would put X mod p = 0 on the curve, and Y = p.
  Bn y;
  std::memcpy(key, pub, 64);
  put(c.p, key);
  ERR_set_mark();
  if (!BN_mod_sqrt(y, c.b, c.p, c.bn)) BN_one(y);
  ERR_pop_to_mark();
  put(y, key + 32);
  expect_both(digest, sig, key, false, "X = p");
  std::memcpy(key, pub, 64);
  put(c.p, key + 32);
  expect_both(digest, sig, key, false, "Y = p");
}
