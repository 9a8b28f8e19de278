// Guest call dispatch against a plain indirect call: nx::call to a recompiled
// function and to a replaced function. Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/memory.h"

namespace {

constexpr nx::u64 kBase = 0x4000000000;

__attribute__((noinline)) void body(nx::CPU& cpu) { cpu.x[0] += 1; }
nx::HleRegistrar reg("bench_replaced", body);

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

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

}  // namespace

int main(int argc, char** argv) {
  setup();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double base = reporter.ns["BM_IndirectCall"];
  if (base > 0) {
    std::printf("nx::call to recompiled / indirect call: %.2fx (aim: within 2x)\n",
                reporter.ns["BM_CallRecompiled"] / base);
    std::printf("nx::call to replaced / indirect call:   %.2fx (aim: within 2x)\n",
                reporter.ns["BM_CallReplaced"] / base);
  }
  return 0;
}
