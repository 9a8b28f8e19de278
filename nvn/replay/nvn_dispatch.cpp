// A guest compute dispatch, direct or indirect, recorded outside render passes with its
// own descriptor sets and a barrier that makes its writes visible to what follows.
#include <cstring>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/replay/nvn_work_budget.h"
#include "nvn/replay/nvn_written.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "nvn/resources/nvn_pipeline_module.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// A dispatch's descriptor work, from its build to its bind.
replay::SetBuild g_sets;

// Group counts past the device's limits are cut to them (logged once): the guest's
// hardware takes larger ones, the device here would be handed invalid counts.
void clamp_groups(u32 count[3]) {
  static bool logged = false;
  for (int k = 0; k < 3; ++k) {
    const u32 most = vk_limits().maxComputeWorkGroupCount[k];
    if (count[k] <= most) continue;
    if (!logged) {
      logged = true;
      log("nvn: a dispatch of %u x %u x %u groups passes the device's %u x %u x %u: cut to them (logged once)",
          count[0], count[1], count[2], vk_limits().maxComputeWorkGroupCount[0],
          vk_limits().maxComputeWorkGroupCount[1], vk_limits().maxComputeWorkGroupCount[2]);
    }
    count[k] = most;
  }
}

}  // namespace

void dispatch_call(VkCommandBuffer cb, const Cmd& cmd) {
  static const bool off = plat::env("NX_NO_COMPUTE").has_value();
  if (off) return;
  const std::vector<const ShaderInfo*>* stages = program_shaders(replay::g_state.program);
  if (!stages) return;
  const ShaderInfo* shader = nullptr;
  for (const ShaderInfo* s : *stages)
    if (s && s->stage == kStageCompute) shader = s;
  if (!shader) return;

  u32 count[3] = {u32(cmd.i[0]), u32(cmd.i[1]), u32(cmd.i[2])};
  const u8* record = nullptr;  // parameters a dispatch of this submission may have written
  if (cmd.n == 1) {
    const u8* params = replay::guest_bytes(cmd.a[0]);
    // All 12 bytes must lie in guest memory, read here or by the GPU copy's composition.
    if (!params || replay::guest_extent(cmd.a[0]) < 12) return;
    if (!replay::written_separate() && replay::written_overlaps(params, 12))
      record = params;
    else
      std::memcpy(count, params, sizeof count);
  }
  if (!record && (!count[0] || !count[1] || !count[2])) return;
  if (!record) {
    clamp_groups(count);
    u64 groups = 0;
    if (__builtin_mul_overflow(u64(count[0]) * count[1], u64(count[2]), &groups)) groups = ~u64(0);
    if (!replay::budget_groups(groups)) return;
  }

  replay::trace_compute_once(shader, count[0], count[1], count[2]);
  replay::trace_nan_dispatch(shader);
  static thread_local std::vector<const ShaderInfo*> list(1);
  list[0] = shader;
  const ProgramLayout& layout = program_layout(list);
  VkPipeline pipeline = compute_pipeline(shader, layout);
  if (!pipeline) return;

  draw_end_rendering(cb, kEndDispatch);
  // Counts the GPU holds are cut there; when the copy cannot serve them, no groups run
  // but the barrier and the count below still do.
  Upload counts;
  if (record && !replay::written_indirect(cb, record, counts)) {
    record = nullptr;
    count[0] = count[1] = count[2] = 0;
  }
  replay::gather_textures(list);
  replay::build_sets(g_sets, cb, list, layout, 1.0f);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  if (!replay::bind_sets(g_sets, cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout)) return;
  const bool profile = gpu_profile_on();
  if (profile) gpu_profile_mark(cb, ("compute " + shader->key).c_str());
  if (record)
    p_vkCmdDispatchIndirect(cb, counts.buffer, counts.offset);
  else
    p_vkCmdDispatch(cb, count[0], count[1], count[2]);
  if (profile) gpu_profile_mark(cb, "outside passes (clears, uploads, copies)");

  VkMemoryBarrier mb{};
  mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                         nullptr, 0, nullptr);
  replay::g_stats[replay::kStatDispatches] += 1;
}

}  // namespace nx::nvn
