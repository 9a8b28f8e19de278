// Registry lookups on a guest thread: a hit in the thread's cache against a forced miss
// (two addresses that share one cache entry, so every lookup takes the lock and the map).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "nvn/front/nvn_objects.h"

namespace {

namespace nvn = nx::nvn;
constexpr nx::u64 kA = 0x5000001000, kB = 0x5000001040;  // same cache entry

std::map<std::string, double> g_ns;

void populate() {
  static bool done = [] {
    for (nx::u64 i = 0; i < 4096; ++i) nvn::make<nvn::Texture>(0x5100000000 + i * 0x100);
    nvn::make<nvn::Texture>(kA);
    nvn::make<nvn::Texture>(kB);
    return true;
  }();
  (void)done;
}

void BM_RegistryHit(benchmark::State& state) {
  populate();
  for (auto _ : state) benchmark::DoNotOptimize(nvn::get<nvn::Texture>(kA));
}
BENCHMARK(BM_RegistryHit);

void BM_RegistryForcedMiss(benchmark::State& state) {
  populate();
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvn::get<nvn::Texture>(flip ? kA : kB));
    flip = !flip;
  }
}
BENCHMARK(BM_RegistryForcedMiss);

class Keep : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_ns[r.benchmark_name()] = r.GetAdjustedCPUTime();  // steadier than wall time on a busy machine
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keep reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double hit = g_ns["BM_RegistryHit"], miss = g_ns["BM_RegistryForcedMiss"];
  if (hit > 0) std::printf("registry forced miss / hit: %.1fx (target at least 8x)\n", miss / hit);
  benchmark::Shutdown();
  return 0;
}
