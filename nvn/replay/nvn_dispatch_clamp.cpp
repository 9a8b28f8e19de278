#include "nvn/replay/nvn_dispatch_clamp.h"

#include <cstring>

#include "dispatch_clamp_comp.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/replay/nvn_work_budget.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn::replay {

using namespace nx::vk;

namespace {

struct Push {
  u32 most[3];
  u32 at;
};
static_assert(sizeof(Push) == 16);

// Made on the first use; a failure is never retried. Only the submit job replays.
struct ClampPipeline : ComputePass {
  bool made = false;
};
ClampPipeline g_clamp;
Upload g_left;  // this submission's groups left for such dispatches, made at its first

void make_pipeline() {
  if (g_clamp.made) return;
  g_clamp.made = true;
  g_clamp.set_layout = make_storage_buffer_set_layout(3);
  if (g_clamp.set_layout)
    g_clamp.layout = make_pipeline_layout(g_clamp.set_layout, VK_SHADER_STAGE_COMPUTE_BIT, sizeof(Push));
  VkShaderModule module =
      g_clamp.layout ? make_shader_module(k_dispatch_clamp_comp, sizeof k_dispatch_clamp_comp) : VK_NULL_HANDLE;
  if (module) {
    g_clamp.pipeline = make_compute_pipeline(g_clamp.layout, module, pipeline_cache());
    p_vkDestroyShaderModule(vk_device(), module, nullptr);
  }
  if (!g_clamp.pipeline)
    log("nvn/vk: the pipeline that cuts GPU-written group counts could not be made: such dispatches are dropped");
}

}  // namespace

void clamp_begin_submit() { g_left = {}; }

bool clamp_indirect(VkCommandBuffer cb, VkBuffer buffer, u64 offset, Upload& out) {
  make_pipeline();
  if (!g_clamp.pipeline || !buffer) return false;
  if (!g_left.host) {
    // Kept to the submission's end: its later parts read what the earlier ones left.
    g_left = upload_alloc_kept(16, 256);
    if (!g_left.host) return false;
    const u32 groups = u32(kBudgetWrittenGroups);
    std::memcpy(g_left.host, &groups, 4);
  }
  out = upload_alloc(16, 256);
  const VkDescriptorSet set = out.host ? descriptor_set(g_clamp.set_layout) : VK_NULL_HANDLE;
  if (!set) return false;
  // Bound from a 256-byte boundary, which every device's offset alignment divides.
  const u64 from = offset & ~u64(255);
  const VkDescriptorBufferInfo infos[3] = {
      {buffer, from, offset - from + 12}, {out.buffer, out.offset, 12}, {g_left.buffer, g_left.offset, 4}};
  write_storage_buffer_set(set, infos, 3);
  const Push push{{vk_limits().maxComputeWorkGroupCount[0], vk_limits().maxComputeWorkGroupCount[1],
                   vk_limits().maxComputeWorkGroupCount[2]},
                  u32((offset - from) / 4)};
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_clamp.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_clamp.layout, 0, 1, &set, 0, nullptr);
  p_vkCmdPushConstants(cb, g_clamp.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  p_vkCmdDispatch(cb, 1, 1, 1);
  // The counts before the indirect read; the record's reads before the dispatch's own
  // writes; the word left before the next pass.
  VkMemoryBarrier mb{};
  mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb, 0,
                         nullptr, 0, nullptr);
  return true;
}

}  // namespace nx::nvn::replay
