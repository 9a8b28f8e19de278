// Write-back by comparison against a plain copy of the same bytes, and a repeated
// binding of a compute-written 64 KiB range against its first binding (run under a
// Vulkan driver).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_written.h"

namespace {

using namespace nx;
using namespace nx::nvn;

// GPU results with 1% of their bytes changed from the snapshot, in 4-byte words spread
// over the whole range.
struct Changed {
  std::vector<u8> result, guest;
  std::shared_ptr<std::vector<u8>> snapshot;
  explicit Changed(u64 size) : result(size), guest(size), snapshot(std::make_shared<std::vector<u8>>(size)) {
    for (u64 k = 0; k < size; ++k) (*snapshot)[k] = result[k] = guest[k] = u8(k * 7 + 1);
    for (u64 k = 0; k + 4 <= size; k += 400) std::memset(result.data() + k, 0xee, 4);
  }
};

void BM_WriteBackCompare(benchmark::State& state) {
  const u64 size = u64(state.range(0));
  Changed c(size);
  const WriteBack wb{c.result.data(), c.guest.data(), size, c.snapshot};
  for (auto _ : state) {
    apply_write_back(wb);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(size));
}
BENCHMARK(BM_WriteBackCompare)->Arg(1 << 20)->Arg(16 << 20);

void BM_Memcpy(benchmark::State& state) {
  const u64 size = u64(state.range(0));
  Changed c(size);
  for (auto _ : state) {
    std::memcpy(c.guest.data(), c.result.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(size));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(16 << 20);

constexpr u64 kRange = 64 << 10;

VkCommandBuffer g_cb = VK_NULL_HANDLE;

bool device() {
  static const bool ready = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    if (!init() || !async_gpu()) return false;
    g_cb = frame_begin(true);
    return g_cb != VK_NULL_HANDLE;
  }();
  return ready;
}

// Queues what was recorded so far and starts again, so the upload ring never fills.
void next_submission() {
  replay::written_take();
  frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
  g_cb = frame_begin(true);
}

std::vector<u8>& guest() {
  static std::vector<u8> bytes(kRange, 0x5a);
  return bytes;
}

void BM_WrittenFirstBind64KiB(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device in a ring mode");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  u64 n = 0;
  for (auto _ : state) {
    replay::written_reset();
    benchmark::DoNotOptimize(replay::written_bind(g_cb, guest().data(), kRange, kRange));
    if (++n % 512 == 0) {
      state.PauseTiming();
      next_submission();
      state.ResumeTiming();
    }
  }
  next_submission();
}
BENCHMARK(BM_WrittenFirstBind64KiB);

void BM_WrittenRebind64KiB(benchmark::State& state) {
  if (!device()) return state.SkipWithError("no Vulkan device in a ring mode");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  replay::written_reset();
  replay::written_bind(g_cb, guest().data(), kRange, kRange);
  for (auto _ : state) benchmark::DoNotOptimize(replay::written_bind(g_cb, guest().data(), kRange, kRange));
  next_submission();
}
BENCHMARK(BM_WrittenRebind64KiB);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_speed_ratio("write-back by comparison over memcpy, 1 MiB", "BM_WriteBackCompare/1048576",
                             "BM_Memcpy/1048576", "at least 0.2x");
  reporter.print_speed_ratio("write-back by comparison over memcpy, 16 MiB", "BM_WriteBackCompare/16777216",
                             "BM_Memcpy/16777216", "at least 0.2x");
  reporter.print_speed_ratio("re-binding a written 64 KiB range over its first", "BM_WrittenRebind64KiB",
                             "BM_WrittenFirstBind64KiB", "at least 20x");
  benchmark::Shutdown();
  return 0;
}
