// Replay CPU cost per draw: the synthetic game's draw scene, 100 rounds of its five draws
// in one list, replayed and submitted, against the same 500 draws recorded through plain
// Vulkan, once with every object made up front and once allocating and writing the
// descriptor sets of every draw. Both sides are timed in the recording thread's processor
// time, over the same work: recording the list, from its command buffer's begin to its
// end. Resets are outside both windows: the replay's pool resets run on its janitor
// thread, and the plain recorder resets its command buffer and per-draw set pool after
// its window. The replay's window also holds its queue submission, which the plain
// recordings never make, and the device's execution of the draws, on the same pinned
// cores, is not counted. Timed once the replay is in its steady state: pipelines made and
// the upload ring gone round once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "bench/bench_ratio.h"
#include "bench/thread_clock.h"
#include "bench/scene_list.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/replay/reference_scene.h"
#include "tests/support/loaded_game.h"
#include "vk/vk_gen.h"

namespace {

using namespace nx;
using namespace nx::vk;

// Set-cache hit rates of the last replay run: set 2, and all sets.
double g_set2_hits = -1, g_set_hits = -1;

using bench::kSceneDraws;
using bench::scene_list;

void BM_ReplayDraws500(benchmark::State& state) {
  const std::shared_ptr<nvn::CmdList> list = scene_list();
  if (!list) return state.SkipWithError("no Vulkan device");
  // Pipelines are made by the first submissions. Then the upload ring goes round once
  // (once per process: repetitions find it gone round), so the timed runs write memory a
  // running game has long touched, not fresh pages.
  for (int k = 0; k < 3; ++k) nvn::gpu_submit({list}, nullptr);
  static bool ring_round = false;
  const u64 per_list = std::max<u64>(nvn::frame_upload_used(), 1);
  for (u64 k = 0, n = ring_round ? 0 : std::min<u64>(nvn::frame_ring_size() / per_list + 1, 20000); k < n; ++k)
    nvn::gpu_submit({list}, nullptr);
  ring_round = true;
  const u64 performed = nvn::replay::g_stats[nvn::replay::kStatPerformed];
  const nvn::replay::SetCounts sets = nvn::replay::set_counts();
  for (auto _ : state) {
    const u64 start = bench::thread_cpu_ns();
    nvn::gpu_submit({list}, nullptr);
    state.SetIterationTime(double(bench::thread_cpu_ns() - start) * 1e-9);
  }
  const double drawn = double(nvn::replay::g_stats[nvn::replay::kStatPerformed] - performed);
  state.counters["drawn_per_list"] = drawn / double(state.iterations());
  // A ratio against the plain recorder's draws holds only when the replay drew them all.
  if (drawn != double(kSceneDraws) * double(state.iterations()))
    return state.SkipWithError("the replay did not draw the plain recorder's draws");
  const nvn::replay::SetCounts now = nvn::replay::set_counts();
  auto rate = [](double reused, double made) { return reused + made > 0 ? reused / (reused + made) : 0; };
  g_set2_hits = rate(double(now.reused_by_set[2] - sets.reused_by_set[2]), double(now.made_by_set[2] - sets.made_by_set[2]));
  g_set_hits = rate(double(now.reused - sets.reused), double(now.made - sets.made));
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
}
BENCHMARK(BM_ReplayDraws500)->UseManualTime()->Unit(benchmark::kMicrosecond);

void direct(benchmark::State& state, bool sets_per_draw) {
  if (!scene_list()) return state.SkipWithError("no Vulkan device");
  const float magenta[4] = {1, 0, 1, 1};
  test::ReferenceScene reference(magenta);
  if (!reference.ok()) return state.SkipWithError("the reference recorder could not be made");
  const VkDevice device = nvn::vk_device();
  VkCommandPoolCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  ci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  ci.queueFamilyIndex = nvn::vk_queue_family();
  VkCommandPool pool = VK_NULL_HANDLE;
  p_vkCreateCommandPool(device, &ci, nullptr, &pool);
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  p_vkAllocateCommandBuffers(device, &ai, &cb);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  for (auto _ : state) {
    const u64 start = bench::thread_cpu_ns();
    p_vkBeginCommandBuffer(cb, &bi);
    reference.record(cb, bench::kSceneRounds, sets_per_draw);
    p_vkEndCommandBuffer(cb);
    state.SetIterationTime(double(bench::thread_cpu_ns() - start) * 1e-9);
    p_vkResetCommandBuffer(cb, 0);
    // The reference resets its per-draw set pool as it begins a recording: one of no
    // rounds does that here, so the timed one finds the pool empty.
    if (sets_per_draw) {
      p_vkBeginCommandBuffer(cb, &bi);
      reference.record(cb, 0, true);
      p_vkEndCommandBuffer(cb);
      p_vkResetCommandBuffer(cb, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
  p_vkDestroyCommandPool(device, pool, nullptr);
}

void BM_DirectDraws500(benchmark::State& state) { direct(state, false); }
BENCHMARK(BM_DirectDraws500)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_DirectDraws500SetsPerDraw(benchmark::State& state) { direct(state, true); }
BENCHMARK(BM_DirectDraws500SetsPerDraw)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nthe recording thread's CPU time a list, both sides from the recording's begin to its end;\n"
              "resets outside both (the replay's run on its janitor thread), the replay's queue submission inside\n");
  reporter.print_time_ratio("replay per draw over plain Vulkan, objects made before", "BM_ReplayDraws500/manual_time",
                            "BM_DirectDraws500/manual_time", "at most 2x");
  reporter.print_time_ratio("replay per draw over plain Vulkan, sets made per draw", "BM_ReplayDraws500/manual_time",
                            "BM_DirectDraws500SetsPerDraw/manual_time", "at most 0.75x");
  if (g_set_hits >= 0) {
    std::printf("%-52s %6.2f   (target: at least 0.95)\n", "set cache hit rate, set 2", g_set2_hits);
    std::printf("%-52s %6.2f   (target: at least 0.95)\n", "set cache hit rate, all sets",
                g_set_hits);
  }
  benchmark::Shutdown();
  return 0;
}
