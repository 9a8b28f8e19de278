// The ultrawide camera rewrite: one present's pass over 8192 listed cameras against a
// plain loop of the same loads and stores, and the scan's camera test over 1 GiB against
// memchr over the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_ratio.h"
#include "game/uw_cameras.h"
#include "platform/os/plat.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/svc.h"
#include "tests/support/loaded_game.h"

namespace {

using namespace nx;

constexpr u32 kFar = 0x447A0000, kFov = 0x3F490FDB, kSixteenNine = 0x3FE38E39;
constexpr u64 kCameras = 8192, kCameraGap = 256;
constexpr u64 kGiB = 1ull << 30;

std::vector<u64> g_listed;

// A heap of 8192 cameras 256 bytes apart, found by one scan.
bool plant_cameras() {
  test::load_synthetic_game();
  u64 heap = 0;
  if (set_heap_size(kCameras * kCameraGap + (2ull << 20), heap) != 0) return false;
  for (u64 i = 0; i < kCameras; ++i) {
    u32* r = reinterpret_cast<u32*>(heap + 16 + i * kCameraGap);
    r[0] = kFar;
    r[1] = kFov;
    r[2] = kSixteenNine;
    g_listed.push_back(heap + 24 + i * kCameraGap);
  }
  return nvn::scan_cameras(0) == kCameras;
}

void BM_UwCameras8192(benchmark::State& state) {
  static const bool planted = plant_cameras();
  if (!planted) return state.SkipWithError("the cameras were not planted and listed");
  u64 present = 0;
  for (auto _ : state) {
    // Every camera back at 16/9, as the game writes it each frame.
    for (u64 q : g_listed) *reinterpret_cast<u32*>(q) = kSixteenNine;
    nvn::uw_cameras(++present);
  }
  state.SetItemsProcessed(state.iterations() * kCameras);
}
BENCHMARK(BM_UwCameras8192)->Unit(benchmark::kMicrosecond);

// The same resets, checks, loads and stores with nothing around them.
void BM_PlainLoop8192(benchmark::State& state) {
  static const bool planted = plant_cameras();
  if (!planted) return state.SkipWithError("the cameras were not planted and listed");
  float target_f = 2560.0f / 1080.0f;
  u32 target;
  std::memcpy(&target, &target_f, 4);
  for (auto _ : state) {
    for (u64 q : g_listed) *reinterpret_cast<u32*>(q) = kSixteenNine;
    const u64 end = kHeapBase + heap_size();
    u64 valid = 0;
    for (u64 q : g_listed) {
      if (q < kHeapBase + 8 || q > end || end - q < 4) continue;
      volatile u32* w = reinterpret_cast<volatile u32*>(q);
      if (w[-2] != kFar || w[-1] != kFov) continue;
      ++valid;
      if (w[0] == kSixteenNine) w[0] = target;
    }
    benchmark::DoNotOptimize(valid);
  }
  state.SetItemsProcessed(state.iterations() * kCameras);
}
BENCHMARK(BM_PlainLoop8192)->Unit(benchmark::kMicrosecond);

// 1 GiB of words that are never a camera, touched once before timing.
const std::vector<u32>& gib() {
  static const std::vector<u32> words(kGiB / 4, 0x01020304u);
  return words;
}

void BM_ScanTest1GiB(benchmark::State& state) {
  const u64 base = reinterpret_cast<u64>(gib().data());
  std::vector<u64> found;
  for (auto _ : state) {
    found.clear();
    nvn::find_cameras(base + 8, base + kGiB, 0x40178000, found);
    benchmark::DoNotOptimize(found.data());
  }
  state.SetBytesProcessed(s64(state.iterations() * kGiB));
}
BENCHMARK(BM_ScanTest1GiB)->Unit(benchmark::kMillisecond);

void BM_Memchr1GiB(benchmark::State& state) {
  const void* base = gib().data();
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(base, 0x7F, kGiB));
  state.SetBytesProcessed(s64(state.iterations() * kGiB));
}
BENCHMARK(BM_Memchr1GiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The factor the rewrite needs: a 64:27 display, before anything asks for it.
  nx::plat::export_env("NX_ULTRAWIDE", "2560x1080");
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("uw_cameras over 8192 cameras / plain loop", "BM_UwCameras8192", "BM_PlainLoop8192",
                            "at most 2x");
  reporter.print_time_ratio("camera scan test over 1 GiB / memchr", "BM_ScanTest1GiB", "BM_Memchr1GiB",
                            "at most 2.5x");
  benchmark::Shutdown();
  return 0;
}
