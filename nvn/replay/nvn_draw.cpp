#include "nvn/replay/nvn_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/uw_host_width.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_dedup.h"
#include "nvn/replay/nvn_dispatch_clamp.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_remembered.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_draw_inputs.h"
#include "nvn/replay/nvn_draw_diag.h"
#include "nvn/replay/nvn_draw_key.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/replay/nvn_work_budget.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_layout.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

namespace replay {
u64 g_pass_serial = 0;
bool g_vertex_pending = false;
u64 g_vertex_visible_at = 0;
u64 g_vertex_barriers = 0;
}  // namespace replay

namespace {
u64 g_submit_ns = 0;
}  // namespace

u64 submit_start_ns() { return g_submit_ns; }

void draw_begin_submit() {
  pass_begin_submit();
  replay::g_vertex_pending = false;
  replay::g_vertex_visible_at = replay::g_pass_serial;
  bound_reset();
  submit_lists_reset();
  replay::sets_begin_submit();
  clears_begin_submit();
  g_submit_ns = plat::monotonic_ns();
  replay::dedup_reset();
  replay::written_reset();
  replay::budget_begin_submit();
  replay::clamp_begin_submit();
  pipeline_begin_submit();
  // What changed the state between submits went through no replayed command.
  replay::mark_pipeline_state();
}

std::vector<WriteBack> draw_take_write_backs() {
  std::vector<WriteBack> out = replay::written_take();
  std::vector<WriteBack> separate = replay::separate_write_backs();
  for (WriteBack& wb : separate) out.push_back(std::move(wb));
  return out;
}

void draw_end_submit(bool queued) {
  // Snapshots of a submission that never ran would write whatever the scratch held.
  if (queued)
    debug_snapshots_write();
  else
    debug_snapshots_drop();
  std::vector<WriteBack> held = draw_take_write_backs();
  // Write-backs of a submission that never ran would copy stale bytes over guest memory.
  if (!queued) return;
  for (const WriteBack& wb : held) {
    replay::trace_nan_write_back(wb.source, wb.destination, wb.length);
    apply_write_back(wb);
  }
}

namespace {

using ull = unsigned long long;

bool keep_sampled_depth() {
  static const bool on = plat::env("NX_KEEP_SAMPLED_DEPTH").has_value();
  return on;
}

bool targets_memcmp() {
  static const bool on = plat::env("NX_TARGETS_MEMCMP").has_value();
  return on;
}

u64 g_sampled_depth_cases = 0;
std::vector<const ShaderInfo*> g_scratch_stages;
PipelineKey g_key;
replay::VertexPlan g_vertex_plan;
replay::DrawInputs g_inputs;
// A draw's descriptor work, from its build to its bind and what is remembered of it.
replay::SetBuild g_sets;

// A pass that samples its own depth image while neither testing nor writing it is begun
// without depth, so the image is not attachment and texture at once.
const Targets* without_sampled_depth(const Targets& targets, Targets& copy) {
  const DepthStencilInfo& ds = replay::g_state.depth_stencil;
  if (keep_sampled_depth() || !targets.depth || ds.depth_test || ds.depth_write || ds.stencil_test) return &targets;
  GpuImage* depth = image_of(targets.depth);
  if (!depth) return &targets;
  for (const replay::ResolvedTexture& r : replay::g_textures.resolved) {
    if (r.image != depth) continue;
    if (g_sampled_depth_cases++ == 0) log("nvn: a pass samples its own unused depth image: drawn without it (#50)");
    copy = targets;
    copy.depth = 0;
    return &copy;
  }
  return &targets;
}

// Vertex shaders reading what a pass ended under the narrow barrier wrote need a barrier
// of their own before they run.
void vertex_read_barrier(VkCommandBuffer cb, const ShaderInfo* vs) {
  if (!replay::g_vertex_pending) return;
  const replay::TextureList& list = replay::g_textures;
  for (size_t i = 0; i < list.size(); ++i) {
    const GpuImage* image = list.resolved[i].image;
    if (list.stages[i] != vs || !image || !image->rendered || image->pass_serial <= replay::g_vertex_visible_at)
      continue;
    pass_end_only(cb, kEndDraw);
    clears_flush(cb);
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vk::p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 1,
                               &barrier, 0, nullptr, 0, nullptr);
    replay::g_vertex_barriers += 1;
    replay::g_vertex_pending = false;
    replay::g_vertex_visible_at = replay::g_pass_serial;
    return;
  }
}

// A pipeline still compiling may cost this draw only when every attachment was drawn in
// this frame or the last one, so a skipped draw leaves last frame's picture, not a hole.
bool skippable(const Targets& targets) {
  GpuImage* const* images = pass_images();
  const u64 frame = g_frame.load(std::memory_order_relaxed);
  auto recent = [&](const GpuImage* g) { return g && g->pass_frame != 0 && g->pass_frame >= frame; };
  const u32 count = std::min(targets.color_count, 8u);
  if (count == 0 && !targets.depth) return false;
  for (u32 i = 0; i < count; ++i)
    if (!recent(images[i])) return false;
  if (targets.depth && images[8] && !recent(images[8])) return false;
  return true;
}

// A viewport past the device's size or bounds range cannot be handed to it, and cut to
// them it would stretch the draw differently: such a draw is dropped, logged once.
bool viewport_fits(const VkViewport& v) {
  const VkPhysicalDeviceLimits& l = vk_limits();
  const float lo = l.viewportBoundsRange[0], hi = l.viewportBoundsRange[1];
  const float top = std::min(v.y, v.y + v.height), bottom = std::max(v.y, v.y + v.height);
  // Written so that a NaN or infinite value fails.
  if (v.width <= float(l.maxViewportDimensions[0]) && std::fabs(v.height) <= float(l.maxViewportDimensions[1]) &&
      v.x >= lo && v.x + v.width <= hi && top >= lo && bottom <= hi)
    return true;
  static bool logged = false;
  if (!logged) {
    logged = true;
    log("nvn: a viewport of %g x %g at %g, %g passes the device's limits (%u x %u within %g..%g): the draw is dropped "
        "(logged once)",
        v.width, std::fabs(v.height), v.x, std::min(v.y, v.y + v.height), l.maxViewportDimensions[0],
        l.maxViewportDimensions[1], lo, hi);
  }
  return false;
}

// The upload space could not give every input a buffer: nothing may be bound as null.
bool uploaded(const replay::DrawInputs& inputs, bool indexed) {
  if (indexed && !inputs.index.buffer) return false;
  for (u32 m = inputs.stream_mask; m; m &= m - 1)
    if (!inputs.streams[__builtin_ctz(m)].buffer) return false;
  return true;
}

// What a draw's scissor or viewport is made from: the pass extent, the scale's bits and
// four guest words, compared as words in place.
struct RectInputs {
  u64 extent = 0, rect[2] = {};
  u32 scale = 0;
  RectInputs() = default;
  RectInputs(VkExtent2D e, float s, const s32 (&r)[4]) {
    extent = u64(e.width) | u64(e.height) << 32;
    std::memcpy(rect, r, sizeof rect);
    std::memcpy(&scale, &s, sizeof scale);
  }
  bool operator==(const RectInputs& o) const {
    return ((extent ^ o.extent) | (rect[0] ^ o.rect[0]) | (rect[1] ^ o.rect[1]) | (scale ^ o.scale)) == 0;
  }
};

// The scissor is made again only when what it is made from changed since the draw
// before: draws mostly repeat it. A widened pass's follows the ultrawide rules each time.
VkRect2D scissor_of(VkExtent2D extent, float scale, bool widened) {
  struct Last {
    RectInputs in;
    u8 set, valid;
    VkRect2D rect;
  };
  static Last last{};
  if (widened) return draw_scissor(extent, scale, true);
  const replay::State& s = replay::g_state;
  const RectInputs in(extent, scale, s.scissor);
  if (last.valid && last.set == s.scissor_set && last.in == in) return last.rect;
  last.rect = draw_scissor(extent, scale, false);
  last.in = in;
  last.set = s.scissor_set;
  last.valid = 1;
  return last.rect;
}

// The viewport likewise, with whether the draw may be drawn with it (it covers something
// and fits the device's limits); a widened pass's follows the ultrawide rules each time.
bool viewport_of(VkExtent2D extent, float scale, bool widened, VkViewport& out) {
  struct Last {
    RectInputs in;
    float depth[2];
    u8 set, valid, usable;
    VkViewport viewport;
  };
  static Last last{};
  if (widened) return draw_viewport(extent, scale, true, out) && viewport_fits(out);
  const replay::State& s = replay::g_state;
  const RectInputs in(extent, scale, s.viewport);
  u64 depth_now, depth_last;
  const float depth[2] = {s.depth_near, s.depth_far};
  std::memcpy(&depth_now, depth, 8);
  std::memcpy(&depth_last, last.depth, 8);
  if (last.valid && last.set == s.viewport_set && last.in == in && depth_now == depth_last) {
    out = last.viewport;
    return last.usable;
  }
  // As drawn without the memo: a viewport that covers nothing is not asked to fit.
  last.usable = draw_viewport(extent, scale, false, last.viewport) && viewport_fits(last.viewport);
  out = last.viewport;
  last.in = in;
  std::memcpy(last.depth, depth, sizeof depth);
  last.set = s.viewport_set;
  last.valid = 1;
  return last.usable;
}

void profile_pass_mark(VkCommandBuffer cb, const Targets& targets, const ShaderInfo* fs) {
  if (!gpu_profile_on()) return;
  const GpuImage* colour = targets.color_count && targets.colors[0] ? image_of(targets.colors[0]) : nullptr;
  char label[96];
  std::snprintf(label, sizeof label, "%ux%u L%u fs %s", colour ? colour->width : 0u, colour ? colour->height : 0u,
                targets.level(0), fs ? fs->key.c_str() : "-");
  gpu_profile_mark(cb, label);
}

// The recorder: every reason to drop the draw, the pass kept or ended, sets and inputs,
// the pipeline, the binds through the bound-state cache, and the draw itself.
bool draw(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd) {
  using replay::g_state;
  using replay::g_stats;
  uw_refresh_switches();
  g_stats[replay::kStatDraws] += 1;
  // An instanced draw of no instances draws nothing.
  if (g_state.rasterizer_discard || !g_state.render_enable || cmd.i[3] <= 0) return false;
  // A draw met before takes its lookups from memory; one met the first time is kept.
  replay::RememberedDraw* memo = replay::remembered_draws_on() ? replay::remembered_find(mode, targets) : nullptr;
  const std::vector<const ShaderInfo*>* stages;
  const ShaderInfo *vs = nullptr, *fs = nullptr;
  const ProgramLayout* layout_found;
  if (memo) {
    stages = memo->stages;
    vs = memo->vs;
    fs = memo->fs;
    layout_found = memo->layout;
    replay::g_remembered += 1;
  } else {
    stages = program_shaders(g_state.program);
    if (!stages || stages->empty()) {
      g_stats[1] += 1;
      return false;
    }
    for (const ShaderInfo* s : *stages) {
      if (s->stage == kStageVertex) vs = s;
      if (s->stage == kStageFragment) fs = s;
    }
    if (!vs) {
      g_stats[2] += 1;
      return false;
    }
    if (!replay::debug_shader_overrides(stages, fs, g_scratch_stages)) return false;
    layout_found = &program_layout(*stages);
    if (!layout_found->valid) {
      g_stats[3] += 1;
      return false;
    }
    // Stages swapped for a debug override live in scratch space: not kept.
    if (replay::remembered_draws_on() && stages != &g_scratch_stages)
      memo = &replay::remember_lookups(stages, vs, fs, *layout_found);
  }
  const ProgramLayout& layout = *layout_found;
  diag_before_draw(cb, targets, vs, fs);
  u32 flags = 0;
  if (!memo || !replay::remembered_textures(*memo, flags)) {
    flags = replay::gather_textures(*stages);
    if (memo) replay::remember_textures(*memo);
  }
  Targets copy;
  const Targets& effective = *without_sampled_depth(targets, copy);

  GpuImage* pass_image = effective.color_count && effective.colors[0] ? image_of(effective.colors[0])
                                                                      : image_of(targets.depth);
  g_uw_wide = pass_image ? pass_image->widened : 0;
  const float scale = pass_image ? pass_image->scale : 1.0f;
  uw_draw_pass(effective, pass_image, vs, fs, indexed, cmd);

  if (!replay::g_textures.resolved.empty()) vertex_read_barrier(cb, vs);
  if (flags & 2) clears_flush(cb);
  if (pass_open()) {
    const bool changed = targets_memcmp() ? std::memcmp(&effective, &pass_targets(), sizeof(Targets)) != 0
                                          : !targets_same(effective, pass_targets());
    if ((flags & 1) || changed) {
      g_stats[changed ? replay::kStatTargetEnds : replay::kStatUploadEnds] += 1;
      pass_end_only(cb, kEndDraw);
      clears_flush(cb);
    }
  }

  // A remembered draw's descriptors are checked against the sets it bound before.
  replay::RememberedSets* sets = memo ? replay::remembered_sets(*memo) : nullptr;
  replay::build_sets(g_sets, cb, *stages, layout, scale, sets);
  // Only the streams of the mask are read: clearing the rest each draw would cost more.
  replay::DrawInputs& inputs = g_inputs;
  inputs.stream_mask = 0;
  inputs.index = {};
  inputs.index_type = 0;
  const Upload zero = replay::zero_stream();
  const replay::VertexPlan* plan = memo ? &memo->vertex : nullptr;
  if (!plan) {
    replay::make_vertex_plan(vs, g_vertex_plan);
    plan = &g_vertex_plan;
  }
  if (!replay::draw_inputs(cb, *plan, indexed, cmd, inputs) || !uploaded(inputs, indexed) || !zero.buffer) {
    g_stats[4] += 1;
    return false;
  }
  if (!replay::g_check_verts_off) replay::check_vertex_ranges(vs, fs, indexed, cmd, inputs);
  // Counts cut to what the streams hold; a draw cut to nothing still runs, drawing nothing.
  u32 count = 0, instances = 0;
  replay::draw_counts(*plan, indexed, cmd, inputs, count, instances);
  if (!replay::budget_draw(u64(count) * instances)) return false;

  if (!pass_open()) {
    profile_pass_mark(cb, effective, fs);
    begin_rendering(cb, effective);
    if (!pass_open()) return false;
  }

  VkPipeline pipeline = VK_NULL_HANDLE;
  const PipelineKey* kept = memo ? replay::remembered_pipeline(*memo, pipeline) : nullptr;
  const bool remembered_pipeline = kept != nullptr;
  if (!kept) {
    build_draw_key(g_key, vs, fs, mode, targets);
    pipeline = graphics_pipeline(g_key, layout, skippable(targets));
    if (memo) replay::remember_pipeline(*memo, g_key, pipeline);
    kept = &g_key;
  }
  const PipelineKey& key = *kept;
  if (!pipeline) {
    g_stats[3] += 1;
    return false;
  }

  VkViewport viewport;
  if (!viewport_of(pass_extent(), scale, g_uw_wide != 0, viewport)) return false;
  const VkRect2D scissor = scissor_of(pass_extent(), scale, g_uw_wide != 0);
  bind_pipeline(cb, pipeline);
  // A remembered draw whose writes came out as last time binds the sets it bound then.
  if (sets && replay::bind_remembered_sets(g_sets, cb, layout, *sets)) {
    replay::g_remembered_sets += 1;
  } else {
    if (!replay::bind_sets(g_sets, cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout)) return false;
    if (sets) replay::remember_sets(g_sets, layout, *sets);
  }
  if (remembered_pipeline)
    bind_raster_depth(cb, memo->raster);
  else
    bind_raster_depth(cb, key);
  for (u32 m = inputs.stream_mask; m; m &= m - 1) bind_vertex(cb, u32(__builtin_ctz(m)), inputs.streams[__builtin_ctz(m)]);
  bind_vertex(cb, 15, zero);
  set_dynamic(cb, viewport, scissor);
  if (!g_trace_resolution_off) trace_render_resolution(targets);
  if (!replay::g_trace_skin_off) replay::trace_skin(indexed, cmd, vs, fs);
  if (indexed) bind_index(cb, inputs.index, inputs.index_type);
  const bool query = zero_draws_on() && zero_draws_begin(cb, (vs->key + " " + (fs ? fs->key : "-")).c_str());

  if (indexed)
    vk::p_vkCmdDrawIndexed(cb, count, instances, 0, cmd.i[1], u32(cmd.i[2]));
  else
    vk::p_vkCmdDraw(cb, count, instances, u32(cmd.i[0]), u32(cmd.i[2]));
  if (query) zero_draws_end(cb);

  g_stats[replay::kStatPerformed] += 1;
  const u32 colours = std::min(effective.color_count, 8u);
  u32 written = colours ? (1u << colours) - 1 : 0;
  if (g_state.depth_stencil.depth_write || g_state.depth_stencil.stencil_test) written |= 0x100;
  pass_draw_written(written);
  diag_after_draw(cb, targets, mode, indexed, cmd, vs, fs);
  return true;
}

}  // namespace

bool draw_call(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd) {
  return draw(cb, targets, mode, indexed, cmd);
}

}  // namespace nx::nvn
