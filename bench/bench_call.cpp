// Guest call dispatch against a plain indirect call: nx::call to a recompiled
// function and to a replaced function. Prints the ratios at the end, from CPU time,
// the median of the repetitions when there are several.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "bench_ratio.h"

namespace {

constexpr nx::u64 kBase = 0x4000000000;

// Opaque to the callers' optimiser: a replaced function's runner must then set and
// restore the current name around it, as for one that reads the name or calls out.
__attribute__((noipa)) void body(nx::CPU& cpu) { cpu.x[0] += 1; }
nx::HleRegistrar reg("bench_replaced", nx::hle_fn<body>);

nx::ModuleFunction g_functions[] = {{0x40, body}};
nx::u64 g_thunk = 0;

void setup() {
  setenv("NX_LOG", "/dev/null", 1);
  nx::memory_init();
  static nx::ModuleInfo info{};
  info.name = "main";
  info.base = kBase;
  info.text_size = 0x1000;
  info.rodata_offset = info.data_offset = 0x1000;
  info.data_size = 0;
  info.bss_offset = 0x1000;
  info.bss_size = 0x1000;
  info.functions = g_functions;
  info.function_count = 1;
  std::string dir = std::filesystem::temp_directory_path().string() + "/bench_call_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/main.bin") << std::string(0x1000, '\0');
  const nx::ModuleInfo* infos[] = {&info};
  nx::load_modules(infos, 1, dir);
  std::filesystem::remove_all(dir);
  g_thunk = nx::hle_address("bench_replaced");
}

void BM_IndirectCall(benchmark::State& state) {
  nx::CPU cpu{};
  nx::HostFn fn = body;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    fn(cpu);
  }
  benchmark::DoNotOptimize(cpu.x[0]);
}
BENCHMARK(BM_IndirectCall);

void BM_CallRecompiled(benchmark::State& state) {
  nx::CPU cpu{};
  nx::u64 target = kBase + 0x40;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    nx::call(cpu, target);
  }
  benchmark::DoNotOptimize(cpu.x[0]);
}
BENCHMARK(BM_CallRecompiled);

void BM_CallReplaced(benchmark::State& state) {
  nx::CPU cpu{};
  nx::u64 target = g_thunk;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    nx::call(cpu, target);
  }
  benchmark::DoNotOptimize(cpu.x[0]);
}
BENCHMARK(BM_CallReplaced);

}  // namespace

int main(int argc, char** argv) {
  setup();
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntime per call, CPU time\n");
  reporter.print_time_ratio("nx::call to recompiled / indirect call", "BM_CallRecompiled",
                            "BM_IndirectCall", "<= 1.25x");
  reporter.print_time_ratio("nx::call to replaced / indirect call", "BM_CallReplaced",
                            "BM_IndirectCall", "<= 1.2x");
  benchmark::Shutdown();
  return 0;
}
