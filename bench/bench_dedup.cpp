// A repeated 4 KiB upload within one submission served from the dedup table, against a
// fresh copy of the same bytes into the upload ring (run under a Vulkan driver).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_dedup.h"

namespace {

using namespace nx;
using namespace nx::nvn;

constexpr u64 kBytes = 4096;

bool device() {
  static const bool ready = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    if (!init()) return false;
    return !async_gpu() || frame_begin(true) != VK_NULL_HANDLE;
  }();
  return ready;
}

std::vector<u8>& source() {
  static std::vector<u8> bytes = [] {
    std::vector<u8> v(kBytes);
    for (u64 k = 0; k < kBytes; ++k) v[k] = u8(k * 13);
    return v;
  }();
  return bytes;
}

void BM_DedupHit4KiB(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u8* src = source().data();
  replay::dedup_reset();
  replay::dedup_upload(src, kBytes, kBytes, 256);
  for (auto _ : state) benchmark::DoNotOptimize(replay::dedup_upload(src, kBytes, kBytes, 256));
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_DedupHit4KiB);

void BM_FreshUpload4KiB(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const u8* src = source().data();
  u64 n = 0;
  for (auto _ : state) {
    Upload u = upload(src, kBytes, 256);
    benchmark::DoNotOptimize(u);
    // The ring starts over now and then; the benchmark holds no copy across that.
    if (++n % 4096 == 0) replay::dedup_reset();
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_FreshUpload4KiB);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_speed_ratio("dedup hit over a fresh 4 KiB upload", "BM_DedupHit4KiB", "BM_FreshUpload4KiB",
                             "at least 8x");
  benchmark::Shutdown();
  return 0;
}
