// What the ultrawide rules and the draw diagnostics add to a draw while every switch is
// unset: the hooks the recorder calls for one draw, run for the 500 draws of the
// synthetic game's scene list, against the replay of that list (which includes them).
#include <benchmark/benchmark.h>

#include <mutex>

#include "bench/bench_ratio.h"
#include "bench/scene_list.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_draw_diag.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_pipeline.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "tests/gamelib/data/scene_data.h"
#include "tests/support/loaded_game.h"

namespace {

using namespace nx;

using bench::kSceneDraws;
using bench::scene_list;

// The state the scene's last draw left, under the GPU lock: its targets and program, and
// a draw of four vertices, one instance.
struct LastDraw {
  std::unique_lock<std::recursive_mutex> lock;
  nvn::Targets targets;
  const std::vector<const nvn::ShaderInfo*>* stages = nullptr;
  const nvn::ShaderInfo *vs = nullptr, *fs = nullptr;
  nvn::Cmd cmd{};
};

// Replays the scene once and takes the GPU lock; false (with the benchmark skipped)
// without a device or the scene's program.
bool after_scene(benchmark::State& state, LastDraw& last) {
  const std::shared_ptr<nvn::CmdList> list = scene_list();
  if (!list) return state.SkipWithError("no Vulkan device"), false;
  nvn::gpu_submit({list}, nullptr);
  last.lock = std::unique_lock<std::recursive_mutex>(nvn::gpu_lock());
  last.targets = nvn::pass_targets();
  last.stages = nvn::program_shaders(nvn::replay::g_state.program);
  if (!last.stages || last.stages->size() < 2)
    return state.SkipWithError("the scene's program is not loaded"), false;
  last.vs = (*last.stages)[0];
  last.fs = (*last.stages)[1];
  last.cmd.i[1] = 4;
  last.cmd.i[3] = 1;
  return true;
}

void BM_ReplayDraws500(benchmark::State& state) {
  const std::shared_ptr<nvn::CmdList> list = scene_list();
  if (!list) return state.SkipWithError("no Vulkan device");
  for (int k = 0; k < 3; ++k) nvn::gpu_submit({list}, nullptr);
  for (auto _ : state) nvn::gpu_submit({list}, nullptr);
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
}
BENCHMARK(BM_ReplayDraws500)->Unit(benchmark::kMicrosecond);

// The hooks of 500 draws, on the state the scene's last draw left.
void BM_HooksOf500Draws(benchmark::State& state) {
  LastDraw last;
  if (!after_scene(state, last)) return;
  const nvn::Targets& targets = last.targets;
  const nvn::ShaderInfo *vs = last.vs, *fs = last.fs;
  const nvn::Cmd& cmd = last.cmd;
  nvn::GpuImage* pass_image = nvn::image_of(targets.colors[0]);
  nvn::PipelineKey key{};
  const VkCommandBuffer cb = VK_NULL_HANDLE;  // no hook records anything with its switch unset
  for (auto _ : state) {
    for (u64 d = 0; d < kSceneDraws; ++d) {
      nvn::uw_refresh_switches();
      nvn::diag_before_draw(cb, targets, vs, fs);
      nvn::uw_draw_pass(targets, pass_image, vs, fs, false, cmd);
      nvn::uw_key_rules(key);
      nvn::trace_render_resolution(targets);
      nvn::replay::trace_skin(false, cmd, vs, fs);
      const bool query = nvn::zero_draws_on() && nvn::zero_draws_begin(cb, "");
      if (query) nvn::zero_draws_end(cb);
      nvn::diag_after_draw(cb, targets, 5, false, cmd, vs, fs);
      benchmark::DoNotOptimize(key.x_scale);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
}
BENCHMARK(BM_HooksOf500Draws)->Unit(benchmark::kMicrosecond);

// The draw tracer, the skinning trace and the pass trace for 500 draws with every trace
// switch unset: what every recorded draw pays for them.
void BM_TracesOf500Draws(benchmark::State& state) {
  LastDraw last;
  if (!after_scene(state, last)) return;
  const nvn::Targets& targets = last.targets;
  const nvn::ShaderInfo *vs = last.vs, *fs = last.fs;
  const nvn::Cmd& cmd = last.cmd;
  const nvn::replay::TextureList& textures = nvn::replay::g_textures;
  for (auto _ : state) {
    for (u64 d = 0; d < kSceneDraws; ++d) {
      nvn::replay::trace_skin(false, cmd, vs, fs);
      nvn::replay::trace_draw(targets, 5, false, cmd, vs, fs, textures.stages, textures.bindings, textures.handles);
      nvn::replay::trace_pass("end: reason", targets, 1, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
}
BENCHMARK(BM_TracesOf500Draws)->Unit(benchmark::kMicrosecond);

// The GPU-diagnostic hooks of 500 draws: the shader swap and skip, the follow and draw
// snapshot choices, and the profile and zero-draw tests.
void BM_GpuDiagHooksOf500Draws(benchmark::State& state) {
  LastDraw last;
  if (!after_scene(state, last)) return;
  const nvn::Targets& targets = last.targets;
  const nvn::ShaderInfo *vs = last.vs, *fs = last.fs;
  const std::vector<const nvn::ShaderInfo*>* program = last.stages;
  const std::vector<u64> handles{1 | (1ull << 20)};
  std::vector<const nvn::ShaderInfo*> scratch;
  u64 kept = 0;
  for (auto _ : state) {
    for (u64 d = 0; d < kSceneDraws; ++d) {
      const std::vector<const nvn::ShaderInfo*>* stages = program;
      const nvn::ShaderInfo* draw_fs = fs;
      kept += nvn::replay::debug_shader_overrides(stages, draw_fs, scratch);
      kept += nvn::replay::snap_follow(targets, vs, draw_fs, handles);
      kept += nvn::debug_snap_wanted(d);
      kept += nvn::gpu_profile_on();
      kept += nvn::zero_draws_on();
      benchmark::DoNotOptimize(kept);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSceneDraws);
}
BENCHMARK(BM_GpuDiagHooksOf500Draws)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("ultrawide and diagnostic hooks per draw over the replay's cost per draw",
                            "BM_HooksOf500Draws", "BM_ReplayDraws500", "at most 0.05x");
  reporter.print_time_ratio("draw, skinning and pass traces per draw, switches unset, over the replay's cost per draw",
                            "BM_TracesOf500Draws", "BM_ReplayDraws500", "at most 0.02x");
  reporter.print_time_ratio("GPU-diagnostic hooks per draw over the replay's cost per draw",
                            "BM_GpuDiagHooksOf500Draws", "BM_ReplayDraws500", "at most 0.02x");
  benchmark::Shutdown();
  return 0;
}
