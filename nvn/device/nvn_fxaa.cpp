/*
 * Applies FXAA in one compute pass from an 8-bit UNORM RGBA or BGRA source into a same-size work
 * image, which fxaa_record returns in place of the source. The pipeline, sampler, pool and 16
 * descriptor sets are made on first use, and a setup failure is remembered so later frames skip.
 * The work image is rebuilt whenever the source size changes. switch_force, which parses on/off
 * environment values, lives here and is also used by the FSR code.
 */
#include "nvn/device/nvn_fxaa.h"

#include "fxaa_comp.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/device/present_settings.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {
ComputePass g_pass;
VkSampler g_sampler = VK_NULL_HANDLE;
VkDescriptorPool g_pool = VK_NULL_HANDLE;
VkDescriptorSet g_sets[16] = {};
u32 g_next = 0;
GpuImage g_out;
bool g_failed = false;
bool g_logged = false;

bool set_up() {
  // All 16 sets are allocated up front from a pool sized for 16. A later record only rewrites a
  // set, never allocates one.
  if (!make_compute_pass(g_pass, k_fxaa_comp, sizeof k_fxaa_comp, 8)) return false;
  g_sampler = make_linear_sampler();
  if (!g_sampler) return false;
  g_pool = make_pair_pool(16);
  if (!g_pool) return false;
  for (VkDescriptorSet& s : g_sets)
    if (!(s = allocate_set(g_pool, g_pass.set_layout))) return false;
  return true;
}
}  // namespace

// Returns -1 when the variable is unset, 0 when it starts with '0', and 1 for anything else,
// including an empty value.
int switch_force(const std::optional<std::string>& value) {
  if (!value) return -1;
  return !value->empty() && (*value)[0] == '0' ? 0 : 1;
}

int fxaa_forced() {
  static const int f = switch_force(plat::env("NX_FXAA"));
  return f;
}

GpuImage* fxaa_record(VkCommandBuffer cb, GpuImage& source) {
  const bool on = fxaa_forced() >= 0 ? fxaa_forced() == 1 : fxaa_on();
  if (!on) return nullptr;
  if (source.format != VK_FORMAT_B8G8R8A8_UNORM && source.format != VK_FORMAT_R8G8B8A8_UNORM) return nullptr;
  if (!source.view) return nullptr;
  if (!g_pass.pipeline) {
    if (g_failed) return nullptr;
    if (!set_up()) {
      log("nvn/vk: FXAA unavailable (pipeline creation failed)");
      g_failed = true;
      return nullptr;
    }
    log("nvn/vk: FXAA ready");
  }
  if (!g_out.image || g_out.width != source.width || g_out.height != source.height) {
    // Waits only when an old image exists, since earlier frames may still read it.
    if (g_out.image) p_vkDeviceWaitIdle(vk_device());
    destroy_work_image(g_out);
    if (!make_work_image(g_out, {source.width, source.height})) return nullptr;
    log("nvn/vk: FXAA output %ux%u", source.width, source.height);
  }
  // Rotating through 16 sets means a frame's set differs from those written by the previous 15
  // records.
  VkDescriptorSet set = g_sets[g_next++ % 16];
  write_pair_set(set, g_sampler, source.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, g_out.view);
  transition(cb, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  transition(cb, g_out, VK_IMAGE_LAYOUT_GENERAL);
  const float texel[2] = {1.0f / float(source.width), 1.0f / float(source.height)};
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_pass.pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_pass.layout, 0, 1, &set, 0, nullptr);
  p_vkCmdPushConstants(cb, g_pass.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof texel, texel);
  // Groups are rounded up: a 1366-wide source gets 171 columns.
  p_vkCmdDispatch(cb, (source.width + 7) / 8, (source.height + 7) / 8, 1);
  // Copies the guest size so the FSR crop check and the final blit treat the output exactly like
  // the source.
  g_out.guest_width = source.guest_width;
  g_out.guest_height = source.guest_height;
  g_out.widened = source.widened;
  if (!g_logged) {
    g_logged = true;
    log("nvn/vk: FXAA on the presented image (%ux%u)", source.width, source.height);
  }
  return &g_out;
}

void fxaa_release() {
  if (!g_out.image) return;
  p_vkDeviceWaitIdle(vk_device());
  destroy_work_image(g_out);
  g_out = GpuImage{};
}

}  // namespace nx::nvn
