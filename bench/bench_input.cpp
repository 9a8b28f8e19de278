// The input reads the guest makes every frame, and the display timer that paces
// presents. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "bench/bench_ratio.h"
#include "nvn/frame_timing.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "services/hle_vi.h"
#include "platform/os/process_memory.h"
#include "tools/input_script.h"
#include "tools/play.h"

namespace {

std::atomic<unsigned long long> g_allocations{0};

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::mutex g_mutex;
nx::plat::PadState g_pad{0x1234, 1, 2, 3, 4};

void BM_CopyPadUnderMutex(benchmark::State& state) {
  for (auto _ : state) {
    nx::plat::PadState out;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      out = g_pad;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CopyPadUnderMutex);

double g_allocations_per_read = 0;

void BM_ReadPadPlayer(benchmark::State& state) {
  nx::plat::sample_players();  // the poller runs
  unsigned long long before = g_allocations.load();
  for (auto _ : state) {
    nx::plat::PadState out;
    nx::plat::read_pad_player(0, out);
    benchmark::DoNotOptimize(out);
  }
  g_allocations_per_read = double(g_allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_ReadPadPlayer);

// The same read followed by the play tools' pad hook with no play switch set, as the
// controller service calls them.
void BM_ReadPadPlayerPlayOff(benchmark::State& state) {
  for (auto _ : state) {
    nx::plat::PadState out;
    nx::plat::read_pad_player(0, out);
    nx::play::pad(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadPadPlayerPlayOff);

// The play tools' scans read guest memory in 1 MiB chunks through the fault-free read;
// against memcpy over the same 256 MiB.
constexpr std::size_t kScanBytes = std::size_t(256) << 20, kScanChunk = std::size_t(1) << 20;

unsigned char* scan_source() {
  static unsigned char* src = [] {
    auto* p = static_cast<unsigned char*>(std::malloc(kScanBytes));
    if (p) std::memset(p, 0x5a, kScanBytes);
    return p;
  }();
  return src;
}

void BM_ScanMemcpy(benchmark::State& state) {
  unsigned char* src = scan_source();
  if (!src) return state.SkipWithError("no memory");
  static unsigned char dst[kScanChunk];
  for (auto _ : state) {
    for (std::size_t at = 0; at < kScanBytes; at += kScanChunk) {
      unsigned char* to = dst;
      benchmark::DoNotOptimize(to);
      std::memcpy(to, src + at, kScanChunk);
      benchmark::DoNotOptimize(to[at % kScanChunk]);
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_ScanMemcpy)->Unit(benchmark::kMillisecond);

void BM_ScanReadMemory(benchmark::State& state) {
  unsigned char* src = scan_source();
  if (!src) return state.SkipWithError("no memory");
  static unsigned char dst[kScanChunk];
  for (auto _ : state) {
    for (std::size_t at = 0; at < kScanBytes; at += kScanChunk) {
      if (!nx::plat::read_memory(reinterpret_cast<std::uint64_t>(src + at), dst, kScanChunk))
        return state.SkipWithError("read_memory failed");
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_ScanReadMemory)->Unit(benchmark::kMillisecond);

// The anchors of the two developer hooks: an empty call that stays a call.
__attribute__((noinline, noipa)) void empty_pad_hook(nx::plat::PadState&) {}
__attribute__((noinline, noipa)) void empty_present_hook(std::uint64_t, std::uint64_t, int) {}

void BM_EmptyPadHook(benchmark::State& state) {
  nx::plat::PadState pad{0x1234, 1, 2, 3, 4};
  for (auto _ : state) {
    empty_pad_hook(pad);
    benchmark::DoNotOptimize(pad);
  }
}
BENCHMARK(BM_EmptyPadHook);

// Neither NX_INPUT_SCRIPT nor NX_INPUT_RECORD set.
void BM_InputScriptOff(benchmark::State& state) {
  nx::plat::PadState pad{0x1234, 1, 2, 3, 4};
  for (auto _ : state) {
    nx::plat::input_script(pad);
    benchmark::DoNotOptimize(pad);
  }
}
BENCHMARK(BM_InputScriptOff);

void BM_EmptyPresentHook(benchmark::State& state) {
  std::uint64_t wait = 1;
  for (auto _ : state) {
    empty_present_hook(wait, 2, 1);
    benchmark::DoNotOptimize(wait);
  }
}
BENCHMARK(BM_EmptyPresentHook);

// NX_FRAMETRACE unset.
void BM_GuestPresentOff(benchmark::State& state) {
  std::uint64_t wait = 1;
  for (auto _ : state) {
    nx::ft::guest_present(wait, 2, 1);
    benchmark::DoNotOptimize(wait);
  }
}
BENCHMARK(BM_GuestPresentOff);

// The timer path's tick period over 300 ticks (no driver vertical blank on this host).
double g_period_ns = 0;

void BM_VsyncTimerPeriod(benchmark::State& state) {
  for (auto _ : state) {
    std::uint64_t first = nx::vsync_wait(nx::vsync_wait(0) + 1);
    std::uint64_t t0 = nx::plat::monotonic_ns();
    std::uint64_t last = nx::vsync_wait(first + 300);
    std::uint64_t t1 = nx::plat::monotonic_ns();
    g_period_ns = double(t1 - t0) / double(last - first);
  }
}
BENCHMARK(BM_VsyncTimerPeriod)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The poller runs in both: with one thread alive the C library's locks skip their
  // atomic instructions, which the game never sees.
  nx::plat::sample_players();
  // Interleaved repetitions: the play hook's ratio is a few per cent, below a shared
  // machine's drift.
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime per read, CPU time\n");
  reporter.print_time_ratio("read_pad_player / pad copy under a mutex", "BM_ReadPadPlayer", "BM_CopyPadUnderMutex",
                            "<= 2x");
  reporter.print_time_ratio("read_pad_player + play::pad off / read_pad_player", "BM_ReadPadPlayerPlayOff",
                            "BM_ReadPadPlayer", "<= 1.05x");
  reporter.print_speed_ratio("read_memory / memcpy speed, 1 MiB chunks", "BM_ScanReadMemory", "BM_ScanMemcpy",
                            ">= 0.25x");
  reporter.print_time_ratio("input_script, switches off / empty call", "BM_InputScriptOff", "BM_EmptyPadHook",
                            "<= 1.5x");
  reporter.print_time_ratio("guest_present, trace off / empty call", "BM_GuestPresentOff", "BM_EmptyPresentHook",
                            "<= 1.5x");
  for (const char* name : {"NX_INPUT_SCRIPT", "NX_INPUT_RECORD", "NX_FRAMETRACE", "NX_INPUT_FRAMES", "NX_PROBE"})
    if (nx::plat::env(name)) std::printf("note: %s is set, so its hook's line measures it switched on\n", name);
  if (reporter.seconds("BM_ReadPadPlayer") > 0)
    std::printf("%-48s %6.3f   (target: 0)\n", "allocations per read_pad_player", g_allocations_per_read);
  if (g_period_ns > 0)
    std::printf("%-48s %6.4f   (target: within 1 %%)\n", "vsync timer period / 16,666,667 ns", g_period_ns / 16'666'667.0);
  benchmark::Shutdown();
  return 0;
}
