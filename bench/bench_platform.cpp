// The clock every subsystem times with, and one log line, must stay cheap.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/os/plat.h"
#include "runtime/log.h"

static void BM_MonotonicNs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nx::plat::monotonic_ns());
}
BENCHMARK(BM_MonotonicNs);

static void BM_LogLine(benchmark::State& state) {
  setenv("NX_LOG", "/dev/null", 1);
  for (auto _ : state) nx::log("bench: line %d of %s", 42, "text");
}
BENCHMARK(BM_LogLine);
