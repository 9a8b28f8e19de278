// Pipeline lookups against the bare comparisons and map finds they are built on, and 64
// pipeline compiles on the compile pool against the same compiles one after another.
// Needs a Vulkan device and a display (for example Mesa's CPU driver under Xvfb).
#include <benchmark/benchmark.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "attribs_vert.h"
#include "bench/bench_ratio.h"
#include "colour_frag.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "nvn/resources/spirv_reflect.h"
#include "platform/os/plat.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::nvn;

// Builds a reflected shader from an embedded SPIR-V array: `bytes` is a byte count, so it is
// divided by 4 to get 32-bit words. The stage is taken from reflection rather than passed in.
std::unique_ptr<ShaderInfo> shader(const char* key, const u32* words, u64 bytes) {
  auto s = std::make_unique<ShaderInfo>();
  s->key = key;
  s->spirv.assign(words, words + bytes / 4);
  reflect_spirv(s->spirv.data(), s->spirv.size(), s->reflection, nullptr);
  s->stage = s->reflection.stage;
  return s;
}

// Holds one vertex and one fragment shader and their layout, shared by every benchmark in this
// file; `key` varies only the blend factors, so each key names a distinct pipeline over the same
// shaders.
struct Program {
  std::unique_ptr<ShaderInfo> vs = shader("e000000000000001", k_attribs_vert, sizeof k_attribs_vert);
  std::unique_ptr<ShaderInfo> fs = shader("e000000000000002", k_colour_frag, sizeof k_colour_frag);
  const ProgramLayout* layout = nullptr;

  // Keys that differ in their first target's blend factors (`i` below 64).
  PipelineKey key(u32 i) const {
    PipelineKey k{};
    k.vs = vs.get();
    k.fs = fs.get();
    k.topology = 4;
    k.attribs[0] = {46, 0, 0};
    k.attribs[1] = {46, 16, 0};
    k.attrib_count = 2;
    k.streams[0] = {32, 0};
    k.polygon.polygon_mode = 2;
    k.color_count = 1;
    k.color_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
    k.channel_mask[0] = 0xf;
    k.color.blend_enable[0] = 1;
    // The two factors walk an 8 x 8 grid, so each `i` below 64 gives a distinct pair: i = 0 gives
    // 1, 1; i = 9 gives 2, 2; i = 63 gives 8, 8.
    k.blend[0] = {0, 1 + i % 8, 1 + i / 8, 2, 1, 1, 1};
    return k;
  }
};

// Creates the shared Program once, under the GPU lock. If init() fails the static stays null for
// the rest of the run, so every benchmark that asks for it skips.
Program* program() {
  static Program* p = [] {
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    if (!init()) return static_cast<Program*>(nullptr);
    auto* made = new Program;
    made->layout = &program_layout({made->vs.get(), made->fs.get()});
    return made;
  }();
  return p;
}

// Builds the pipeline for key 0 once before the loop, so every timed call looks up the same key
// that the previous call just returned, and the build is never timed. The GPU lock is held for the
// whole loop.
void BM_PipelineLastHit(benchmark::State& state) {
  Program* p = program();
  if (!p) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  const PipelineKey k = p->key(0);
  graphics_pipeline(k, *p->layout, false);
  for (auto _ : state) benchmark::DoNotOptimize(graphics_pipeline(k, *p->layout, false));
}

// Baseline for BM_PipelineLastHit in the ratio printed by main. Both buffers hold equal bytes, so
// memcmp must read all 752 bytes. DoNotOptimize on the pointers stops the compiler from folding
// the comparison into a constant.
void BM_Memcmp752(benchmark::State& state) {
  std::vector<u8> a(752, 7), b(752, 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), 752));
  }
}

void BM_PipelineHashHit(benchmark::State& state) {
  Program* p = program();
  if (!p) return state.SkipWithError("no Vulkan device");
  std::lock_guard<std::recursive_mutex> lock(gpu_lock());
  // Both keys are built once before the loop, so the timed lookups find existing entries and never
  // compile.
  const PipelineKey keys[2] = {p->key(1), p->key(2)};
  for (const PipelineKey& k : keys) graphics_pipeline(k, *p->layout, false);
  u32 i = 0;
  // Alternating keys miss the last entry every time.
  for (auto _ : state) benchmark::DoNotOptimize(graphics_pipeline(keys[i++ & 1], *p->layout, false));
}

// Baseline for BM_PipelineHashHit: two 752-byte keys filled with 1s and 2s, looked up alternately,
// just as the pipeline benchmark alternates its two keys.
void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<ByteKey<752>, VkPipeline, ByteKeyHash> map;
  ByteKey<752> keys[2];
  for (int i = 0; i < 2; ++i) {
    std::memset(keys[i].bytes, i + 1, 752);
    map[keys[i]] = VK_NULL_HANDLE;
  }
  u32 i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(keys[i++ & 1]));
}

// Prepares the 64 pipeline builds for keys 0 to 63 once, under the GPU lock. It calls program()
// without a null check, so callers must check program() first; each compile benchmark does.
std::vector<std::shared_ptr<PipelineBuild>>& builds() {
  static std::vector<std::shared_ptr<PipelineBuild>> b = [] {
    std::vector<std::shared_ptr<PipelineBuild>> out;
    Program* p = program();
    std::lock_guard<std::recursive_mutex> lock(gpu_lock());
    for (u32 i = 0; i < 64; ++i) out.push_back(make_build(p->key(i), *p->layout));
    return out;
  }();
  return b;
}

// Creates the pipeline straight from the build's create info and destroys it at once, so the
// timing covers only the driver's compile. The result is not checked; destroying VK_NULL_HANDLE is
// allowed by Vulkan.
void compile(const PipelineBuild& b) {
  VkPipeline pipeline = VK_NULL_HANDLE;
  vk::p_vkCreateGraphicsPipelines(vk_device(), VK_NULL_HANDLE, 1, &b.info, nullptr, &pipeline);
  vk::p_vkDestroyPipeline(vk_device(), pipeline, nullptr);
}

void BM_Compile64Serially(benchmark::State& state) {
  if (!program()) return state.SkipWithError("no Vulkan device");
  for (auto _ : state)
    for (const auto& b : builds()) compile(*b);
}

void BM_Compile64OnThePool(benchmark::State& state) {
  if (!program()) return state.SkipWithError("no Vulkan device");
  std::vector<std::function<void()>> jobs;
  // Each job holds its own shared_ptr to its build. The job list is made once, outside the timed
  // loop, so only run_parallel is measured.
  for (const auto& b : builds()) jobs.push_back([b] { compile(*b); });
  for (auto _ : state) run_parallel(jobs, {});
}

// The same compiles on as many plain threads as the pool has, none of our code between
// them and the driver: how far the driver lets compiles run side by side. The threads
// are started before the clock starts.
void BM_Compile64OnPlainThreads(benchmark::State& state) {
  if (!program()) return state.SkipWithError("no Vulkan device");
  // Uses the same thread count that compile_threads_for gives the pool, so the two parallel
  // benchmarks compare like with like.
  const u32 n = compile_threads_for(std::thread::hardware_concurrency());
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::latch start(1);
    std::vector<std::thread> threads;
    for (u32 t = 0; t < n; ++t)
      threads.emplace_back([&] {
        start.wait();
        // Each thread claims the next index with fetch_add until all 64 are taken, so every build
        // is compiled exactly once per iteration, whatever the thread count.
        for (size_t i; (i = next.fetch_add(1)) < builds().size();) compile(*builds()[i]);
      });
    // The start time is taken after every thread exists but before the latch releases them, so
    // thread creation stays outside the measured time.
    const auto begin = std::chrono::steady_clock::now();
    start.count_down();
    for (std::thread& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  state.counters["threads"] = n;
}

BENCHMARK(BM_PipelineLastHit);
BENCHMARK(BM_Memcmp752);
BENCHMARK(BM_PipelineHashHit);
BENCHMARK(BM_UnorderedMapFind);
// A fixed three iterations keep the slow compile runs short. The registration options add
// "/iterations:3/real_time" or "/manual_time" to the names that main looks up.
BENCHMARK(BM_Compile64Serially)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Compile64OnThePool)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Compile64OnPlainThreads)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The heap settings the runtime makes at start-up, before any thread allocates.
  nx::plat::settle_heaps();
  // Plain initialisation except for the interleaving flag, so load drift falls on both sides of
  // each ratio.
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each ratio is printed only if both benchmarks ran, so a skipped benchmark drops its line.
  reporter.print_time_ratio("pipeline lookup, last hit / 752-byte memcmp", "BM_PipelineLastHit", "BM_Memcmp752",
                            "<= 1.5x");
  reporter.print_time_ratio("pipeline lookup, hash hit / unordered_map find", "BM_PipelineHashHit",
                            "BM_UnorderedMapFind", "<= 2x");
  reporter.print_speed_ratio("64 compiles on the pool / one after another", "BM_Compile64OnThePool/iterations:3/real_time",
                             "BM_Compile64Serially/iterations:3/real_time", ">= 3x");
  reporter.print_speed_ratio("  the driver alone: plain threads / one after another",
                             "BM_Compile64OnPlainThreads/iterations:3/manual_time",
                             "BM_Compile64Serially/iterations:3/real_time", "(no target: the ceiling)");
  return 0;
}
