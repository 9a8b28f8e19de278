#include "nvn/replay/nvn_bound.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "nvn/front/nvn_raster_state.h"
#include "nvn/front/nvn_state_records.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_same_bytes.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_library.h"
#include "platform/os/plat.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

namespace replay {
u64 g_state_set = 0, g_state_kept = 0;
}  // namespace replay

namespace {

// Stencil values and depth bias as raster_dynamic records them.
struct StencilBias {
  u32 reference[2];
  u32 compare[2];
  u32 write[2];
  float factor, units, clamp;
  u32 equal_slack;
};
static_assert(sizeof(StencilBias) == 40 && sizeof(RasterDepthState) == 84);

// What the command buffer being recorded has bound; zeroed means nothing is known.
struct Bound {
  VkCommandBuffer cb;
  VkPipeline pipeline;
  u32 vertex_valid;
  Upload vertex[16];
  u8 index_valid;
  u8 dynamic_valid;
  Upload index;
  u32 index_type;
  VkViewport viewport;
  VkRect2D scissor;
  float blend[4];
  StencilBias stencil;
  u8 raster_valid;
  RasterDepthState raster;
  // The graphics sets bound and the layout they were bound under; a null set is not
  // known. Set 0's dynamic offsets with it.
  VkPipelineLayout set_layout;
  VkDescriptorSet sets[4];
  u32 offset_count;
  u32 offsets[64];
};
Bound g_bound{};

// Counts one comparison; true when the value must be recorded.
bool changed(bool differs) {
  (differs ? replay::g_state_set : replay::g_state_kept) += 1;
  return differs;
}

template <typename T>
bool differs(const T& a, const T& b) {
  return !same_bytes<sizeof(T)>(&a, &b);
}

StencilBias stencil_bias() {
  const replay::State& s = replay::g_state;
  StencilBias t{};
  for (int f = 0; f < 2; ++f) {
    t.reference[f] = s.stencil_ref[f];
    t.compare[f] = s.stencil_compare[f];
    t.write[f] = s.stencil_write[f];
  }
  t.factor = s.offset_factor;
  t.units = s.offset_units;
  t.clamp = s.offset_clamp;
  t.equal_slack = s.depth_stencil.depth_test && equal_slack_pass(s.depth_stencil);
  return t;
}

// Only the raster and depth commands whose values differ from what is bound.
void raster_depth_changes(VkCommandBuffer cb, const RasterDepthState& s, const RasterDepthState& was) {
  if (s.cull_mode != was.cull_mode) vk::p_vkCmdSetCullMode(cb, s.cull_mode);
  if (s.front_face != was.front_face) vk::p_vkCmdSetFrontFace(cb, s.front_face);
  if (s.depth_bias_enable != was.depth_bias_enable) vk::p_vkCmdSetDepthBiasEnable(cb, s.depth_bias_enable);
  if (s.depth_test_enable != was.depth_test_enable) vk::p_vkCmdSetDepthTestEnable(cb, s.depth_test_enable);
  if (s.depth_write_enable != was.depth_write_enable) vk::p_vkCmdSetDepthWriteEnable(cb, s.depth_write_enable);
  if (s.depth_compare_op != was.depth_compare_op) vk::p_vkCmdSetDepthCompareOp(cb, s.depth_compare_op);
  if (s.stencil_test_enable != was.stencil_test_enable) vk::p_vkCmdSetStencilTestEnable(cb, s.stencil_test_enable);
  auto ops = [](const VkStencilOpState& a, const VkStencilOpState& b) {
    return a.failOp != b.failOp || a.passOp != b.passOp || a.depthFailOp != b.depthFailOp || a.compareOp != b.compareOp;
  };
  if (ops(s.front, was.front))
    vk::p_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_FRONT_BIT, s.front.failOp, s.front.passOp, s.front.depthFailOp,
                            s.front.compareOp);
  if (ops(s.back, was.back))
    vk::p_vkCmdSetStencilOp(cb, VK_STENCIL_FACE_BACK_BIT, s.back.failOp, s.back.passOp, s.back.depthFailOp,
                            s.back.compareOp);
}

using StencilSetter = void (*)(VkCommandBuffer, VkStencilFaceFlags, uint32_t);

// A stencil value pair as raster_dynamic records it: one call when both faces agree.
void stencil_pair(StencilSetter set, VkCommandBuffer cb, const u32 (&value)[2]) {
  if (value[0] == value[1]) return set(cb, VK_STENCIL_FACE_FRONT_AND_BACK, value[0]);
  set(cb, VK_STENCIL_FACE_FRONT_BIT, value[0]);
  set(cb, VK_STENCIL_FACE_BACK_BIT, value[1]);
}

// Only the stencil values that differ from what is bound; the depth bias, with its
// switches and slack, through raster_dynamic whenever any of its inputs differ. Under
// NX_OLD_STENCIL the stencil values recorded never change.
void stencil_bias_changes(VkCommandBuffer cb, const StencilBias& s, const StencilBias& was) {
  static const bool old_stencil = plat::env_flag("NX_OLD_STENCIL");
  static_assert(offsetof(StencilBias, factor) + 16 == sizeof(StencilBias));
  if (std::memcmp(&s.factor, &was.factor, 16) != 0) return replay::raster_dynamic(cb, s.equal_slack != 0);
  if (old_stencil) return;
  if (differs(s.reference, was.reference)) stencil_pair(vk::p_vkCmdSetStencilReference, cb, s.reference);
  if (differs(s.compare, was.compare)) stencil_pair(vk::p_vkCmdSetStencilCompareMask, cb, s.compare);
  if (differs(s.write, was.write)) stencil_pair(vk::p_vkCmdSetStencilWriteMask, cb, s.write);
}

}  // namespace

void bound_reset() { std::memset(static_cast<void*>(&g_bound), 0, sizeof g_bound); }

void bind_pipeline(VkCommandBuffer cb, VkPipeline pipeline) {
  bool reset = g_bound.cb != cb || replay::draw_slow(replay::kSlowState);
  if (reset) {
    bound_reset();
    g_bound.cb = cb;
  }
  if (changed(reset || g_bound.pipeline != pipeline)) {
    vk::p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    g_bound.pipeline = pipeline;
  }
}

void bind_raster_depth(VkCommandBuffer cb, const PipelineKey& key) {
  if (gpl_dynamic_state()) bind_raster_depth(cb, raster_depth_state(key));
}

void bind_raster_depth(VkCommandBuffer cb, const RasterDepthState& state) {
  if (!gpl_dynamic_state()) return;
  const bool valid = g_bound.raster_valid;
  if (changed(!valid || differs(state, g_bound.raster))) {
    if (valid)
      raster_depth_changes(cb, state, g_bound.raster);
    else
      set_raster_depth_state(cb, state);
    g_bound.raster = state;
    g_bound.raster_valid = 1;
  }
}

void bind_vertex(VkCommandBuffer cb, u32 binding, const Upload& upload) {
  if (binding >= 16) return;
  Upload& b = g_bound.vertex[binding];
  const bool valid = g_bound.vertex_valid >> binding & 1;
  if (changed(!valid || b.buffer != upload.buffer || b.offset != upload.offset)) {
    vk::p_vkCmdBindVertexBuffers(cb, binding, 1, &upload.buffer, &upload.offset);
    b = upload;
    g_bound.vertex_valid |= 1u << binding;
  }
}

void set_dynamic(VkCommandBuffer cb, const VkViewport& viewport, const VkRect2D& scissor) {
  const bool valid = g_bound.dynamic_valid;
  g_bound.dynamic_valid = 1;
  if (changed(!valid || differs(viewport, g_bound.viewport))) {
    vk::p_vkCmdSetViewport(cb, 0, 1, &viewport);
    g_bound.viewport = viewport;
  }
  if (changed(!valid || differs(scissor, g_bound.scissor))) {
    vk::p_vkCmdSetScissor(cb, 0, 1, &scissor);
    g_bound.scissor = scissor;
  }
  const float* blend = replay::g_state.blend_color;
  if (changed(!valid || std::memcmp(blend, g_bound.blend, sizeof g_bound.blend) != 0)) {
    vk::p_vkCmdSetBlendConstants(cb, blend);
    std::memcpy(g_bound.blend, blend, sizeof g_bound.blend);
  }
  const StencilBias stencil = stencil_bias();
  if (changed(!valid || differs(stencil, g_bound.stencil))) {
    if (valid)
      stencil_bias_changes(cb, stencil, g_bound.stencil);
    else
      replay::raster_dynamic(cb, stencil.equal_slack != 0);
    g_bound.stencil = stencil;
  }
}

void bind_index(VkCommandBuffer cb, const Upload& upload, u32 index_type) {
  const Upload& b = g_bound.index;
  if (changed(!g_bound.index_valid || b.buffer != upload.buffer || b.offset != upload.offset ||
              g_bound.index_type != index_type)) {
    vk::p_vkCmdBindIndexBuffer(cb, upload.buffer, upload.offset, VkIndexType(index_type));
    g_bound.index = upload;
    g_bound.index_type = index_type;
    g_bound.index_valid = 1;
  }
}

void bind_sets_run(VkCommandBuffer cb, VkPipelineLayout layout, u32 first, u32 count, const VkDescriptorSet* sets,
                   u32 offset_count, const u32* offsets) {
  Bound& b = g_bound;
  u32 begin = first, end = first + count;
  // Under the same layout a bind disturbs none of the other sets bound.
  const bool known = b.set_layout == layout && b.cb == cb && layout;
  if (known) {
    // Set 0 only with the same offsets: mostly a few, compared in place.
    bool offsets_same = b.offset_count == offset_count;
    for (u32 i = 0; offsets_same && i < offset_count; ++i) offsets_same = b.offsets[i] == offsets[i];
    auto in_place = [&](u32 o) { return b.sets[o] == sets[o - first] && (o != 0 || offsets_same); };
    while (begin < end && in_place(begin)) ++begin;
    while (end > begin && in_place(end - 1)) --end;
  }
  if (!changed(begin < end)) return;
  vk::p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, begin, end - begin, sets + (begin - first),
                                begin == 0 ? offset_count : 0, begin == 0 && offset_count ? offsets : nullptr);
  // Only what was bound on the command buffer being recorded is known.
  if (b.cb != cb || !layout) return;
  if (!known) {
    std::memset(b.sets, 0, sizeof b.sets);
    b.set_layout = layout;
  }
  for (u32 o = begin; o < end; ++o) b.sets[o] = sets[o - first];
  if (begin == 0) {
    b.offset_count = std::min<u32>(offset_count, 64);
    for (u32 i = 0; i < b.offset_count; ++i) b.offsets[i] = offsets[i];
  }
}

void bound_sets_forget() {
  g_bound.set_layout = VK_NULL_HANDLE;
  std::memset(g_bound.sets, 0, sizeof g_bound.sets);
}

bool draw_viewport(VkExtent2D extent, float scale, bool widened, VkViewport& out) {
  const replay::State& s = replay::g_state;
  out = {0, 0, float(extent.width), float(extent.height), 0, 1};
  if (s.viewport_set) {
    out = {float(s.viewport[0]) * scale, float(s.viewport[1]) * scale, float(s.viewport[2]) * scale,
           float(s.viewport[3]) * scale, std::clamp(s.depth_near, 0.0f, 1.0f), std::clamp(s.depth_far, 0.0f, 1.0f)};
    // A NaN depth from the guest clamps to nothing: the default range then.
    if (std::isnan(out.minDepth)) out.minDepth = 0;
    if (std::isnan(out.maxDepth)) out.maxDepth = 1;
    if (widened) uw_viewport(out, scale, float(s.viewport[2]));
  }
  // Vulkan takes no empty or negative width, nor a zero height: such a draw covers nothing.
  if (!(out.width > 0) || out.height == 0 || std::isnan(out.height)) return false;
  out.y += out.height;
  out.height = -out.height;
  return true;
}

VkRect2D draw_scissor(VkExtent2D extent, float scale, bool widened) {
  const replay::State& s = replay::g_state;
  if (!s.scissor_set) return {{0, 0}, extent};
  // In 64 bits: a guest value times the scale may pass the 32-bit range.
  auto scaled = [scale](s32 v) {
    const double d = std::round(double(float(v) * scale));
    return std::isnan(d) ? 0 : s64(std::clamp(d, -0x1p62, 0x1p62));
  };
  s64 x = scaled(s.scissor[0]), y = scaled(s.scissor[1]);
  s64 w = std::max<s64>(scaled(s.scissor[2]), 0), h = std::max<s64>(scaled(s.scissor[3]), 0);
  if (widened) uw_scissor(x, w, scale);
  // What lies left of or above the origin is cut off, not moved into view.
  if (x < 0) w = std::max<s64>(w + x, 0), x = 0;
  if (y < 0) h = std::max<s64>(h + y, 0), y = 0;
  // Offset plus extent must stay a valid 32-bit signed coordinate.
  x = std::min<s64>(x, INT32_MAX);
  y = std::min<s64>(y, INT32_MAX);
  w = std::min<s64>(w, INT32_MAX - x);
  h = std::min<s64>(h, INT32_MAX - y);
  return {{s32(x), s32(y)}, {u32(w), u32(h)}};
}

}  // namespace nx::nvn
