// The game adaptation's work on every present, every switch unset, over the synthetic
// game's frame-step page: the seed guard's idle timeout check, the aspect check and the
// real-time frame step's smoothing and page store, against one read of the clock the
// present takes anyway.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "game/frame_step_page.h"
#include "game/present_hook.h"
#include "platform/os/plat.h"
#include "tests/support/loaded_game.h"

namespace {

using nx::u64;

void BM_MonotonicNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nx::plat::monotonic_ns());
}
BENCHMARK(BM_MonotonicNs);

// Presents 16.7 ms apart, so every one passes the frame-time gate and runs the ring.
void BM_FramePresented(benchmark::State& state) {
  nx::test::load_synthetic_game();
  if (nx::game::main_frame_step_page() == 0) return state.SkipWithError("the synthetic game has no frame-step page");
  u64 now = nx::plat::monotonic_ns();
  for (auto _ : state) {
    now += 16'666'667;
    nx::game::frame_presented(now, 1);
  }
}
BENCHMARK(BM_FramePresented);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("frame_presented over one monotonic clock read", "BM_FramePresented", "BM_MonotonicNs",
                            "at most 2x");
  benchmark::Shutdown();
  return 0;
}
