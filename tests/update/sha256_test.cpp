// SHA-256 against the published examples and OpenSSL.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "launcher/update/update_crypto.h"
#include "tests/support/child.h"

using namespace nx::launcher;
using nx::test::TempDir;

namespace {

// Writes each byte as two lowercase hex digits, high half first, so the byte 0xA5 becomes "a5" and
// a 32-byte digest becomes 64 characters.
std::string hex(const std::uint8_t* b, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Hashes the whole text with the launcher's code in a single add call, so the one-shot path is
// what gets compared.
std::string ours(const std::string& text) {
  uc_sha256 c;
  uc_sha256_init(&c);
  uc_sha256_add(&c, text.data(), text.size());
  std::uint8_t out[32];
  uc_sha256_final(&c, out);
  return hex(out, 32);
}

// OpenSSL's one-shot SHA256 is the reference every other test compares against.
std::string theirs(const std::string& text) {
  std::uint8_t out[32];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return hex(out, 32);
}

// The same seed always gives the same bytes, so a failing length or split can be reproduced; each
// byte keeps the low 8 bits of one generator output.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

}  // namespace

TEST(Sha256, PublishedExamples) {
  EXPECT_EQ(ours(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ours("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ours("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes is exactly 15,625 blocks of 64 bytes, so the padding lands in a block of its
  // own.
  EXPECT_EQ(ours(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesInAnySplitMatchOneCall) {
  std::string data = random_bytes(300, 7);
  std::string whole = theirs(data);
  // The cuts sit on the 55/56 padding edge and on the 63/64/65 block edges, so the three pieces
  // begin and end inside, at and just past a block.
  for (size_t cut1 : {0, 1, 55, 63, 64, 65, 128})
    for (size_t cut2 : {0, 1, 63, 64, 100}) {
      if (cut1 + cut2 > data.size()) continue;
      uc_sha256 c;
      uc_sha256_init(&c);
      uc_sha256_add(&c, data.data(), cut1);
      uc_sha256_add(&c, data.data() + cut1, cut2);
      uc_sha256_add(&c, data.data() + cut1 + cut2, data.size() - cut1 - cut2);
      std::uint8_t out[32];
      uc_sha256_final(&c, out);
      EXPECT_EQ(hex(out, 32), whole) << cut1 << " " << cut2;
    }
}

// The processor's SHA instructions and the portable code, each against OpenSSL, over
// lengths around the block and in pieces that split blocks.
TEST(Sha256, ProcessorInstructionsAndPortableCodeMatchOpenSsl) {
  const std::string data = random_bytes(1 << 20, 11);
  // The value returned here is used as whether the processor path took effect; when it is false,
  // the second pass is skipped.
  const bool cpu = uc_sha256_use_cpu(true);
  for (const bool use_cpu : {false, true}) {
    if (use_cpu && !cpu) continue;
    ASSERT_EQ(uc_sha256_use_cpu(use_cpu), use_cpu);
    for (size_t n = 0; n <= 260; ++n) EXPECT_EQ(ours(data.substr(0, n)), theirs(data.substr(0, n))) << n << use_cpu;
    EXPECT_EQ(ours(data), theirs(data)) << use_cpu;
    uc_sha256 c;
    uc_sha256_init(&c);
    // The piece lengths run 1, 4, 13, 40, 121, 364 and onward, wrapping modulo 9973, so pieces
    // start at irregular offsets within blocks; std::min clips the last piece to what is left.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 9973 + 1)
      uc_sha256_add(&c, data.data() + at, std::min(step, data.size() - at));
    std::uint8_t out[32];
    uc_sha256_final(&c, out);
    EXPECT_EQ(hex(out, 32), theirs(data)) << use_cpu;
  }
  // Turns the processor path back on for any later test in this process.
  uc_sha256_use_cpu(true);
  // The skip comes after the checks, so the portable-code results still count.
  if (!cpu) GTEST_SKIP() << "this processor has no SHA instructions: the portable code alone was checked";
}

TEST(Sha256, FilesOfBoundarySizesMatchOpenSsl) {
  TempDir d;
  for (size_t n : {0, 55, 56, 64, 65, 65536, 65537, 200000}) {
    std::string data = random_bytes(n, unsigned(n));
    std::string path = d / ("f" + std::to_string(n));
    nx::test::write_file(path, data);
    std::uint8_t out[32];
    ASSERT_TRUE(uc_sha256_file(path.c_str(), out)) << n;
    EXPECT_EQ(hex(out, 32), theirs(data)) << n;
  }
}

TEST(Sha256, MissingFileOrFolderIsFalseAndLeavesTheOutputAlone) {
  TempDir d;
  std::uint8_t out[32];
  // Filling with 0xAB shows whether a failed call wrote anything at all into the output.
  std::memset(out, 0xAB, sizeof out);
  EXPECT_FALSE(uc_sha256_file((d / "absent").c_str(), out));
  EXPECT_FALSE(uc_sha256_file(d.path().c_str(), out));
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xAB);
}
