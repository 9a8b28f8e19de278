// A guest call into a generated Vulkan wrapper through nx::call against calling the
// command's slot directly, both into a counting fake. Prints the ratio at the end,
// from CPU time, the median of the repetitions when there are several.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "vk/vk_gen.h"
#include "bench_ratio.h"

namespace {

nx::u64 g_draws = 0;
nx::u64 g_thunk = 0;

// Opaque to the callers' optimiser, as a driver's function is.
__attribute__((noipa)) void VKAPI_CALL counting_draw(VkCommandBuffer, uint32_t vertices, uint32_t, uint32_t,
                                                     uint32_t) {
  g_draws += vertices;
}

void setup() {
  nx::plat::export_env("NX_LOG", "/dev/null");
  nx::memory_init();
  nx::vk::p_vkCmdDraw = counting_draw;
  g_thunk = nx::hle_address("vkCmdDraw");
}

void BM_SlotCall(benchmark::State& state) {
  VkCommandBuffer cb = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cb);
    nx::vk::p_vkCmdDraw(cb, 3, 1, 0, 0);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_SlotCall);

void BM_GuestCallWrapper(benchmark::State& state) {
  nx::CPU cpu{};
  nx::u64 target = g_thunk;
  for (auto _ : state) {
    cpu.x[0] = 0;
    cpu.x[1] = 3;
    cpu.x[2] = 1;
    cpu.x[3] = 0;
    cpu.x[4] = 0;
    benchmark::DoNotOptimize(target);
    nx::call(cpu, target);
  }
  benchmark::DoNotOptimize(g_draws);
}
BENCHMARK(BM_GuestCallWrapper);

}  // namespace

int main(int argc, char** argv) {
  setup();
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime per call, CPU time\n");
  reporter.print_time_ratio("guest call into vkCmdDraw's wrapper / slot call", "BM_GuestCallWrapper", "BM_SlotCall",
                            "<= 2x");
  benchmark::Shutdown();
  return 0;
}
