// The texture content hash against memcpy over 64 MiB: the CPU-write check hashes large
// pitch-linear textures every few presents, so it must stay close to memory speed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/front/nvn_texture_check.h"

namespace {

// Source and destination are each 64 MiB.
constexpr size_t kBytes = 64u << 20;

std::vector<nx::u8>& source() {
  static std::vector<nx::u8> bytes = [] {
    std::vector<nx::u8> b(kBytes);
    // Built once; each byte comes from its index by a multiply and a shift, the same on every run.
    for (size_t i = 0; i < b.size(); ++i) b[i] = nx::u8(i * 2654435761u >> 13);
    return b;
  }();
  return bytes;
}

void BM_HashMemory(benchmark::State& state) {
  const std::vector<nx::u8>& src = source();
  for (auto _ : state) benchmark::DoNotOptimize(nx::nvn::hash_memory(src.data(), src.size()));
  // Counted as hashed bytes, so its bandwidth compares with memcpy's copied bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_HashMemory)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<nx::u8>& src = source();
  // Filled with 1 so its pages are written before timing starts.
  std::vector<nx::u8> dst(kBytes, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Compares the two bandwidths; the last argument is the printed aim.
  reporter.print_speed_ratio("hash_memory bandwidth / memcpy bandwidth (64 MiB)", "BM_HashMemory", "BM_Memcpy",
                             "at least 0.20x");
  benchmark::Shutdown();
}
