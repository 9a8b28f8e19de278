// The setup job drains a chatty kit: 50 MB of progress lines from a child, against the
// same bytes read through a plain pipe (`cat` both times), so the ratio is the cost of
// cutting and reading the lines. Wall time: the worker thread and the child do the work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_ratio.h"
#include "launcher/job.h"
#include "platform/os/plat.h"
#include "platform/os/spawn.h"

namespace {

std::string g_file;

void write_lines() {
  g_file = (std::filesystem::temp_directory_path() / "nx_bench_job_lines.txt").string();
  std::FILE* f = std::fopen(g_file.c_str(), "wb");
  std::string chunk;
  for (int i = 0; chunk.size() < (1 << 20); ++i)
    chunk += "progress 0." + std::to_string(1000 + i % 9000) + " Translating shaders (" + std::to_string(i) +
             " of 48213): Shader/Field/Terrain_" + std::to_string(i % 97) + ".zs\n";
  for (int i = 0; i < 50; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fclose(f);
}

void BM_PipeCat(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    if (nx::plat::run_capture("cat", {g_file}, out) != 0) state.SkipWithError("cat failed");
    benchmark::DoNotOptimize(out.size());
  }
}
BENCHMARK(BM_PipeCat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobDrain(benchmark::State& state) {
  for (auto _ : state) {
    nx::launcher::Job job;
    job.start({"cat", g_file});
    while (job.running.load()) nx::plat::sleep_ns(200'000);
    if (job.exit_code.load() != 0 || job.progress.load() <= 0.0f) state.SkipWithError("job failed");
  }
}
BENCHMARK(BM_JobDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  write_lines();
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nwall time per 50 MB of progress lines\n");
  reporter.print_time_ratio("Job draining a child / cat through a pipe", "BM_JobDrain/real_time", "BM_PipeCat/real_time", "<= 3x");
  benchmark::Shutdown();
  std::filesystem::remove(g_file);
  return 0;
}
