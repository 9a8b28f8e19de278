// SHA-256 over memory and files; on processors with the SHA extensions through their
// instructions, several times as fast: an update hashes its whole archive and every file.
#include <cpuid.h>
#include <immintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "launcher/update/update_crypto.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace {

constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t kPiece = 65536;
// A 64 KiB read buffer for uc_sha256_file, one per thread, so it stays off the stack and threads
// hashing files at once don't share it.
thread_local std::uint8_t t_piece[kPiece];

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The portable path for one 64-byte block. It builds the 64-word schedule from big-endian words,
// runs 64 rounds on working copies, then adds them back into c->state.
void sha_block(uc_sha256* c, const std::uint8_t block[64]) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
  for (int i = 16; i < 64; i++) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = c->state[0], b = c->state[1], cc = c->state[2], d = c->state[3];
  std::uint32_t e = c->state[4], f = c->state[5], g = c->state[6], h = c->state[7];
  for (int i = 0; i < 64; i++) {
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = cc;
    cc = b;
    b = a;
    a = t1 + t2;
  }
  c->state[0] += a;
  c->state[1] += b;
  c->state[2] += cc;
  c->state[3] += d;
  c->state[4] += e;
  c->state[5] += f;
  c->state[6] += g;
  c->state[7] += h;
}

// The same blocks with the processor's SHA instructions (state as the portable code keeps it).
__attribute__((target("sha,sse4.1"))) void sha_blocks_cpu(std::uint32_t state[8], const std::uint8_t* data,
                                                           std::size_t blocks) {
  // Shuffle mask applied to every 16-byte message load, so the vector words match those sha_block
  // assembles byte by byte.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The instructions work on two vectors, ABEF and CDGH, not eight words in order. These shuffles
  // convert the state on entry, and those after the loop convert it back.
  t = _mm_shuffle_epi32(t, 0xB1);          // CDAB
  s1 = _mm_shuffle_epi32(s1, 0x1B);        // EFGH
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);  // ABEF
  s1 = _mm_blend_epi16(s1, t, 0xF0);       // CDGH
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = s0, cdgh = s1;
    // x[i & 3] holds words 4i..4i+3 of the schedule.
    __m128i x[4];
    // Each pass of i does four rounds: two rnds2 calls of two rounds each. The first four passes
    // take message words straight from the block. Later passes derive the next four schedule words
    // from the previous sixteen held in x.
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), swap);
      } else {
        const __m128i w = _mm_add_epi32(_mm_sha256msg1_epu32(x[i & 3], x[(i + 1) & 3]),
                                        _mm_alignr_epi8(x[(i + 3) & 3], x[(i + 2) & 3], 4));
        x[i & 3] = _mm_sha256msg2_epu32(w, x[(i + 3) & 3]);
      }
      __m128i m = _mm_add_epi32(x[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * i])));
      s1 = _mm_sha256rnds2_epu32(s1, s0, m);
      // Moves the upper two words of m (message plus constant) down for the second pair of rounds.
      m = _mm_shuffle_epi32(m, 0x0E);
      s0 = _mm_sha256rnds2_epu32(s0, s1, m);
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  t = _mm_shuffle_epi32(s0, 0x1B);       // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);      // DCHG
  s0 = _mm_blend_epi16(t, s1, 0xF0);     // DCBA
  s1 = _mm_alignr_epi8(s1, t, 8);        // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), s1);
}

bool cpu_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 29))) return false;  // SHA
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 19)) && (c & (1u << 9));  // SSE4.1, SSSE3
}

// Decided once at static start-up; uc_sha256_use_cpu can later switch to the portable path.
// Relaxed loads are enough because both paths give the same state.
std::atomic<bool> g_use_cpu{cpu_has_sha()};

void sha_blocks(uc_sha256* c, const std::uint8_t* data, std::size_t blocks) {
  if (g_use_cpu.load(std::memory_order_relaxed)) {
    sha_blocks_cpu(c->state, data, blocks);
    return;
  }
  for (; blocks > 0; --blocks, data += 64) sha_block(c, data);
}

}  // namespace

bool uc_sha256_use_cpu(bool on) {
  // Asking for the instruction path only takes effect when the processor has the extensions. The
  // return value says which path is now in use.
  g_use_cpu.store(on && cpu_has_sha());
  return g_use_cpu.load();
}

void uc_sha256_init(uc_sha256* c) {
  std::memcpy(c->state, kInitial, sizeof kInitial);
  c->total = 0;
  c->fill = 0;
}

// Tops up a partly filled buffer first, hashes whole blocks straight from data, then keeps the
// remainder in buffer, so fill is always below 64 afterwards. Example: fill 60 and size 10: 4
// bytes complete the buffered block, which is hashed; no whole block remains, so 6 bytes are
// buffered and fill becomes 6.
void uc_sha256_add(uc_sha256* c, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  c->total += size;
  if (c->fill) {
    std::size_t take = 64 - c->fill < size ? 64 - c->fill : size;
    std::memcpy(c->buffer + c->fill, p, take);
    c->fill += take;
    p += take;
    size -= take;
    if (c->fill < 64) return;
    sha_blocks(c, c->buffer, 1);
    c->fill = 0;
  }
  sha_blocks(c, p, size / 64);
  p += size / 64 * 64;
  size %= 64;
  std::memcpy(c->buffer, p, size);
  c->fill = size;
}

void uc_sha256_final(uc_sha256* c, std::uint8_t out[32]) {
  std::uint64_t bits = c->total * 8;
  // The 0x80 marker always fits, since fill is below 64. If fill is then above 56, the 8-byte
  // length has no room, so this block is zero-padded and hashed and the length goes in a further
  // block. 56 buffered bytes need two final blocks; 55 need one.
  c->buffer[c->fill++] = 0x80;
  if (c->fill > 56) {
    std::memset(c->buffer + c->fill, 0, 64 - c->fill);
    sha_blocks(c, c->buffer, 1);
    c->fill = 0;
  }
  std::memset(c->buffer + c->fill, 0, 56 - c->fill);
  for (int i = 0; i < 8; i++) c->buffer[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
  sha_blocks(c, c->buffer, 1);
  c->fill = 0;
  // Digest words are written big-endian. The context is finished after this; total and state are
  // not reset, so reuse needs uc_sha256_init again.
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) out[4 * i + j] = std::uint8_t(c->state[i] >> (24 - 8 * j));
}

bool uc_sha256_file(const char* path, std::uint8_t out[32]) {
  std::FILE* f = plat::fopen_utf8(path, "rb");
  if (!f) return false;
  uc_sha256 c;
  uc_sha256_init(&c);
  std::size_t got;
  while ((got = std::fread(t_piece, 1, kPiece, f)) > 0) uc_sha256_add(&c, t_piece, got);
  // A read error returns false and leaves out untouched. An empty file hashes as empty input.
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return false;
  uc_sha256_final(&c, out);
  return true;
}

}  // namespace nx::launcher
