// The updater's own SHA-256 and P-256 verification beside OpenSSL's.
// Prints the ratios at the end.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/update/update_crypto.h"

namespace {

// The file hashed by both SHA-256 benchmarks is 64 MiB.
constexpr std::size_t kFileSize = 64u << 20;

const std::string& big_file() {
  static std::string path = [] {
    // The process id in the name keeps concurrent runs from sharing a file.
    std::string p = "/tmp/bench_update_" + std::to_string(getpid()) + ".bin";
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::vector<unsigned char> piece(1 << 20);
    unsigned x = 12345;
    for (std::size_t done = 0; done < kFileSize; done += piece.size()) {
      // High bits of a linear congruential generator, identical on every run, written 1 MiB at a
      // time.
      for (auto& b : piece) b = (unsigned char)((x = x * 1103515245 + 12345) >> 16);
      std::fwrite(piece.data(), 1, piece.size(), f);
    }
    std::fclose(f);
    // Registered once, when the file is first created.
    std::atexit([] { std::remove(big_file().c_str()); });
    return p;
  }();
  return path;
}

void BM_Sha256FileOurs(benchmark::State& state) {
  const std::string& path = big_file();
  std::uint8_t out[32];
  for (auto _ : state) {
    // A failed read records an error for the run instead of a time.
    if (!nx::launcher::uc_sha256_file(path.c_str(), out)) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(kFileSize * state.iterations()));
}
BENCHMARK(BM_Sha256FileOurs)->Unit(benchmark::kMillisecond);

void BM_Sha256FileOpenSsl(benchmark::State& state) {
  const std::string& path = big_file();
  // 64 KiB reads; opening, hashing and closing are all timed, as with uc_sha256_file, which also
  // takes a path.
  std::vector<unsigned char> piece(65536);
  unsigned char out[32];
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
    std::size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), f)) > 0) EVP_DigestUpdate(c, piece.data(), got);
    EVP_DigestFinal_ex(c, out, nullptr);
    EVP_MD_CTX_free(c);
    std::fclose(f);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(kFileSize * state.iterations()));
}
BENCHMARK(BM_Sha256FileOpenSsl)->Unit(benchmark::kMillisecond);

// OpenSSL verifies with key and s; the updater gets digest, sig as r then s (32 bytes each,
// big-endian) and pub as X then Y.
struct Signed {
  EC_KEY* key;
  std::uint8_t digest[32], sig[64], pub[64];
  ECDSA_SIG* s;
};

const Signed& signed_digest() {
  static Signed v = [] {
    Signed r{};
    r.key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(r.key);
    // A fixed digest, not the hash of any data.
    for (int i = 0; i < 32; i++) r.digest[i] = std::uint8_t(i * 13 + 5);
    r.s = ECDSA_do_sign(r.digest, 32, r.key);
    // Padding to 32 bytes keeps a short r or s right-aligned in its half.
    BN_bn2binpad(ECDSA_SIG_get0_r(r.s), r.sig, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(r.s), r.sig + 32, 32);
    std::uint8_t oct[65];
    EC_POINT_point2oct(EC_KEY_get0_group(r.key), EC_KEY_get0_public_key(r.key),
                       POINT_CONVERSION_UNCOMPRESSED, oct, 65, nullptr);
    // Drops the one-byte format prefix, leaving X then Y.
    std::memcpy(r.pub, oct + 1, 64);
    return r;
  }();
  return v;
}

void BM_P256VerifyOurs(benchmark::State& state) {
  const Signed& v = signed_digest();
  // Both verifiers check the same digest, signature and key.
  for (auto _ : state)
    if (!nx::launcher::uc_p256_verify(v.digest, v.sig, v.pub)) state.SkipWithError("rejected");
}
BENCHMARK(BM_P256VerifyOurs)->Unit(benchmark::kMillisecond);

void BM_P256VerifyOpenSsl(benchmark::State& state) {
  const Signed& v = signed_digest();
  for (auto _ : state)
    if (ECDSA_do_verify(v.digest, 32, v.s, v.key) != 1) state.SkipWithError("rejected");
}
BENCHMARK(BM_P256VerifyOpenSsl)->Unit(benchmark::kMillisecond);

// Keeps each run's milliseconds per iteration to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  // Only iteration runs with iterations are kept, not aggregates; with repetitions each overwrites
  // the same name, so the last one stays.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ms[r.benchmark_name()] = r.GetAdjustedRealTime();  // every benchmark here is in ms
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A missing benchmark gives 0, and its ratio line is then not printed.
  auto get = [&](const char* name) {
    auto it = reporter.ms.find(name);
    return it == reporter.ms.end() ? 0.0 : it->second;
  };
  double sha_ours = get("BM_Sha256FileOurs"), sha_ssl = get("BM_Sha256FileOpenSsl");
  double p_ours = get("BM_P256VerifyOurs"), p_ssl = get("BM_P256VerifyOpenSsl");
  std::printf("\nratios\n");
  if (sha_ours > 0 && sha_ssl > 0)
    std::printf("%-44s %8.3f  (aim: >= 0.1)\n", "SHA-256 of 64 MiB file: ours speed / OpenSSL", sha_ssl / sha_ours);
  if (p_ours > 0 && p_ssl > 0)
    std::printf("%-44s %8.3f ms ours, %.3f ms OpenSSL (ratio %.0f)\n", "P-256 verify", p_ours, p_ssl,
                p_ours / p_ssl);
  benchmark::Shutdown();
  return 0;
}
