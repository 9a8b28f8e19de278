// A frame script at the 16 MiB file bound: parsing it, the first pad read that takes it
// up, and every pad read after (which looks only at the items that started and have not
// ended). Before: 43 s to parse under the tools' lock, 229 ms a pad read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "nvn/front/frame_counter.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "tools/play.h"
#include "tools/play_script.h"

namespace {

// Presses a frame apart, as a long recording holds them, to just under 16 MiB.
std::string big_script() {
  std::string text;
  for (long f = 0; text.size() < (16u << 20) - 64; ++f) text += std::to_string(f) + ":A+B:1:0.5,-0.5\n";
  return text;
}

void BM_ParseScript16MiB(benchmark::State& state) {
  const std::string text = big_script();
  for (auto _ : state) benchmark::DoNotOptimize(nx::play::parse_script(text));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseScript16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// A file of lines the language cannot read: the first few are logged, the rest counted.
void BM_ParseUnreadable16MiB(benchmark::State& state) {
  std::string text;
  while (text.size() < (16u << 20) - 64) text += "justtext\n";
  nx::plat::export_env("NX_LOG", "/dev/null");
  for (auto _ : state) benchmark::DoNotOptimize(nx::play::parse_script(text));
}
BENCHMARK(BM_ParseUnreadable16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PadReadsWith16MiBScript(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "bench_play_script.txt").string();
  {
    const std::string text = big_script();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  nx::plat::export_env("NX_INPUT_FRAMES", "@" + path);
  nx::plat::export_env("NX_LOG", "/dev/null");
  nx::plat::PadState pad;
  const std::uint64_t t0 = nx::plat::monotonic_ns();
  nx::play::pad(pad);  // reads and parses the script
  state.counters["first_read_ms"] = double(nx::plat::monotonic_ns() - t0) / 1e6;
  std::remove(path.c_str());
  std::uint64_t frame = 0;
  for (auto _ : state) {
    nx::g_frame.store(++frame, std::memory_order_relaxed);
    pad = nx::plat::PadState{};
    nx::play::pad(pad);
    benchmark::DoNotOptimize(pad);
  }
}
BENCHMARK(BM_PadReadsWith16MiBScript)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
