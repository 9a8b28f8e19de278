#include "nvn/replay/nvn_clears.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"
#include "vk/vk_plain_states.h"

#include "mask_clear_frag.h"
#include "mask_clear_vert.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ull = unsigned long long;

// Clears waiting for the next pass on their targets. Only the submit job uses any of
// this, under the GPU lock.
struct Pending {
  bool pending = false;
  Targets targets{};
  u32 colour_mask = 0;
  u32 colours[8][4] = {};
  u32 aspects = 0;
  float depth = 0;
  u32 stencil = 0;
};
Pending g_pending;

u64 g_deferred = 0, g_as_load = 0, g_alone = 0, g_transfer = 0, g_scissored = 0, g_scissor_lost = 0, g_masked = 0,
    g_mask_fallback = 0, g_mask_draws = 0;

bool flag(const char* name) { return plat::env(name).has_value(); }
bool eager() {
  static const bool on = flag("NX_EAGER_CLEARS");
  return on;
}
bool transfer_only() {
  static const bool on = flag("NX_TRANSFER_CLEARS");
  return on;
}
bool honour_scissor() {
  static const bool on = flag("NX_CLEARS_SCISSOR");
  return on;
}
bool no_mask() {
  static const bool on = flag("NX_CLEARS_NO_MASK");
  return on;
}
bool flush_as_pass() {
  static const bool on = flag("NX_CLEARS_PASS");
  return on;
}
bool fold_subset() {
  static const bool on = flag("NX_CLEARS_SUBSET");
  return on;
}

s32 round_half_away(double v) { return s32(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

bool same_view(const Targets& a, u32 i, const Targets& b, u32 j) {
  return a.level(i) == b.level(j) && a.layer(i) == b.layer(j) && a.view_format(i) == b.view_format(j);
}

// For each pending colour slot the matching colour attachment of `targets`; false when
// the pending clears cannot fold into a pass on them.
bool pending_slots(const Targets& targets, s32 match[8]) {
  const Targets& p = g_pending.targets;
  for (u32 i = 0; i < 8; ++i) {
    match[i] = -1;
    if (!(g_pending.colour_mask >> i & 1)) continue;
    for (u32 j = 0; j < std::min(targets.color_count, 8u); ++j)
      if (targets.colors[j] == p.colors[i] && same_view(p, i, targets, j)) {
        match[i] = s32(j);
        break;
      }
    if (match[i] < 0) return false;
  }
  if (g_pending.aspects && (targets.depth != p.depth || targets.level(8) != p.level(8) || targets.layer(8) != p.layer(8)))
    return false;
  if (targets_same(targets, p)) return true;
  if (!fold_subset()) return false;
  const VkExtent2D a = targets_extent(targets), b = targets_extent(p);
  return a.width == b.width && a.height == b.height;
}

bool integer_format(VkFormat f) {
  static constexpr u32 kInteger[] = {13, 14, 20, 21, 41, 42, 48, 49, 62, 68, 74, 75, 81, 82, 95, 96, 98, 99, 101, 102, 107, 108};
  return std::find(std::begin(kInteger), std::end(kInteger), u32(f)) != std::end(kInteger);
}

// Transfer clears of everything pending; false (nothing recorded) when an image cannot
// be cleared that way.
bool flush_by_transfer(VkCommandBuffer cb) {
  const Targets& t = g_pending.targets;
  GpuImage* colour[8] = {};
  for (u32 i = 0; i < 8; ++i) {
    if (!(g_pending.colour_mask >> i & 1) || !t.colors[i]) continue;
    GpuImage* g = image_of(t.colors[i]);
    if (!g) continue;
    if (g->view_type == VK_IMAGE_VIEW_TYPE_3D || view_format(*g, t.view_format(i)) != g->format) return false;
    colour[i] = g;
  }
  GpuImage* depth = nullptr;
  if (g_pending.aspects) {
    depth = t.depth ? image_of(t.depth) : nullptr;
    if (depth && (depth->aspect & g_pending.aspects) != g_pending.aspects) return false;
  }
  auto range = [](const GpuImage& g, VkImageAspectFlags aspects, u32 level, u32 layer) {
    return VkImageSubresourceRange{aspects, std::min(level, g.levels - 1), 1, std::min(layer, g.layers - 1), 1};
  };
  for (u32 i = 0; i < 8; ++i) {
    GpuImage* g = colour[i];
    if (!g) continue;
    transition_to_write(cb, *g, VK_IMAGE_LAYOUT_GENERAL);
    g->rendered = 1;
    VkClearColorValue v;
    std::memcpy(&v, g_pending.colours[i], sizeof v);
    const VkImageSubresourceRange r = range(*g, VK_IMAGE_ASPECT_COLOR_BIT, t.level(i), t.layer(i));
    p_vkCmdClearColorImage(cb, g->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &r);
  }
  if (depth) {
    transition_to_write(cb, *depth, VK_IMAGE_LAYOUT_GENERAL);
    depth->rendered = 1;
    const VkClearDepthStencilValue v{g_pending.depth, g_pending.stencil};
    const VkImageSubresourceRange r = range(*depth, g_pending.aspects, t.level(8), t.layer(8));
    p_vkCmdClearDepthStencilImage(cb, depth->image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &r);
  }
  VkMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0, nullptr, 0,
                         nullptr);
  g_pending.pending = false;
  g_transfer += 1;
  return true;
}

// The whole subresource of the attachment, outside any pass.
void clear_outside(VkCommandBuffer cb, GpuImage& g, const Targets& t, u32 slot, VkImageAspectFlags aspects,
                   const u32 colour[4], float depth, u32 stencil) {
  transition_to_write(cb, g, VK_IMAGE_LAYOUT_GENERAL);
  g.rendered = 1;
  const u32 limit = g.view_type == VK_IMAGE_VIEW_TYPE_3D ? 1 : g.layers;
  const VkImageSubresourceRange r{aspects, std::min(t.level(slot), g.levels - 1), 1, std::min(t.layer(slot), limit - 1),
                                  1};
  if (aspects == VK_IMAGE_ASPECT_COLOR_BIT) {
    VkClearColorValue v;
    std::memcpy(&v, colour, sizeof v);
    p_vkCmdClearColorImage(cb, g.image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &r);
  } else {
    const VkClearDepthStencilValue v{depth, stencil};
    p_vkCmdClearDepthStencilImage(cb, g.image, VK_IMAGE_LAYOUT_GENERAL, &v, 1, &r);
  }
}

// The masked-clear pipelines and what they are made of, kept for the run.
struct MaskKey {
  std::array<u32, 8> formats{};
  u32 depth = 0, count = 0, slot = 0, mask = 0;
  bool operator<(const MaskKey& o) const {
    return std::tie(formats, depth, count, slot, mask) < std::tie(o.formats, o.depth, o.count, o.slot, o.mask);
  }
};
std::map<MaskKey, VkPipeline> g_mask_pipelines;
VkShaderModule g_mask_vertex = VK_NULL_HANDLE;
VkShaderModule g_mask_fragment[8] = {};
bool g_mask_fragment_tried[8] = {};
VkPipelineLayout g_mask_layout = VK_NULL_HANDLE;

VkShaderModule make_module(const u32* words, size_t bytes) {
  const VkShaderModule m = make_shader_module(words, bytes);
  if (!m) log("nvn/vk: mask clear shader rejected");
  return m;
}

// The fragment module writing to output location `slot`.
VkShaderModule fragment_for(u32 slot) {
  if (g_mask_fragment_tried[slot]) return g_mask_fragment[slot];
  g_mask_fragment_tried[slot] = true;
  std::vector<u32> words(std::begin(k_mask_clear_frag), std::end(k_mask_clear_frag));
  for (size_t at = 5; at < words.size();) {
    const u32 count = words[at] >> 16;
    if (words[at] == 0x00040047u && at + 3 < words.size() && words[at + 2] == 30) words[at + 3] = slot;
    at += count ? count : 1;
  }
  g_mask_fragment[slot] = make_module(words.data(), words.size() * 4);
  return g_mask_fragment[slot];
}

VkPipeline mask_pipeline(const MaskKey& key) {
  auto it = g_mask_pipelines.find(key);
  if (it != g_mask_pipelines.end()) return it->second;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDevice device = vk_device();
  if (!g_mask_vertex) g_mask_vertex = make_module(k_mask_clear_vert, sizeof k_mask_clear_vert);
  if (!g_mask_layout) {
    VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &range;
    if (p_vkCreatePipelineLayout(device, &li, nullptr, &g_mask_layout) != VK_SUCCESS) g_mask_layout = VK_NULL_HANDLE;
  }
  VkShaderModule fragment = fragment_for(key.slot);
  if (g_mask_vertex && fragment && g_mask_layout) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = g_mask_vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    stages[1].pName = "main";
    VkPipelineVertexInputStateCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    const PlainGraphicsStates plain;
    VkPipelineDepthStencilStateCreateInfo ds{};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    VkPipelineColorBlendAttachmentState blend[8] = {};
    for (u32 i = 0; i < key.count; ++i) blend[i].colorWriteMask = i == key.slot ? key.mask : 0;
    VkPipelineColorBlendStateCreateInfo cb{};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = key.count;
    cb.pAttachments = blend;
    VkFormat formats[8];
    for (u32 i = 0; i < 8; ++i) formats[i] = VkFormat(key.formats[i]);
    VkPipelineRenderingCreateInfo ri{};
    ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    ri.colorAttachmentCount = key.count;
    ri.pColorAttachmentFormats = formats;
    if (key.depth != VK_FORMAT_S8_UINT) ri.depthAttachmentFormat = VkFormat(key.depth);
    if (key.depth == VK_FORMAT_S8_UINT || key.depth == VK_FORMAT_D32_SFLOAT_S8_UINT)
      ri.stencilAttachmentFormat = VkFormat(key.depth);
    VkGraphicsPipelineCreateInfo gi{};
    gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gi.stageCount = 2;
    gi.pStages = stages;
    gi.pVertexInputState = &vi;
    plain.apply(gi);
    gi.pDepthStencilState = &ds;
    gi.pColorBlendState = &cb;
    gi.layout = g_mask_layout;
    if (render_pass_objects()) {
      gi.renderPass = compatible_render_pass(key.count, key.formats.data(), key.depth);
    } else {
      gi.pNext = &ri;
    }
    if ((!render_pass_objects() || gi.renderPass) &&
        p_vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline) != VK_SUCCESS)
      pipeline = VK_NULL_HANDLE;
  }
  if (!pipeline) log("nvn/vk: mask clear pipeline (slot %u mask %#x) failed", key.slot, key.mask);
  g_mask_pipelines.emplace(key, pipeline);
  return pipeline;
}

}  // namespace

bool mask_clear(VkCommandBuffer cb, const Targets& targets, u32 slot, u32 channels, const float colour[4],
                const VkRect2D& rect) {
  const u32 count = std::min(targets.color_count, 8u);
  if (slot > 7 || slot >= count || !pass_open_on(targets)) return false;
  MaskKey key;
  key.count = count;
  key.slot = slot;
  key.mask = channels;
  for (u32 i = 0; i < count; ++i) {
    GpuImage* g = targets.colors[i] ? image_of(targets.colors[i]) : nullptr;
    key.formats[i] = g ? u32(view_format(*g, targets.view_format(i))) : u32(unused_slot_format());
  }
  if (GpuImage* d = targets.depth ? image_of(targets.depth) : nullptr)
    if (d->aspect != VK_IMAGE_ASPECT_COLOR_BIT) key.depth = u32(d->format);
  if (integer_format(VkFormat(key.formats[slot]))) return false;
  VkPipeline pipeline = mask_pipeline(key);
  if (!pipeline) return false;
  g_mask_draws += 1;
  if (g_mask_draws == 1 || g_mask_draws % 1000 == 0)
    log("nvn: %llu masked colour clears drawn (this one: target %u, mask %#x, %ux%u at %d,%d)", (ull)g_mask_draws, slot,
        channels, rect.extent.width, rect.extent.height, rect.offset.x, rect.offset.y);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  const VkExtent2D area = pass_extent();
  const VkViewport viewport{0, 0, float(area.width), float(area.height), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &viewport);
  p_vkCmdSetScissor(cb, 0, 1, &rect);
  p_vkCmdPushConstants(cb, g_mask_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, colour);
  p_vkCmdDraw(cb, 3, 1, 0, 0);
  return true;
}

void draw_clear(VkCommandBuffer cb, const Targets& targets, const Cmd& cmd) {
  const bool is_colour = cmd.op == Cmd::ClearColor;
  const u32 slot = is_colour ? cmd.n : 8;
  if (is_colour && slot > 7) return;
  const u64 handle = is_colour ? targets.colors[slot] : targets.depth;
  GpuImage* g = handle ? image_of(handle) : nullptr;
  if (!g) return;
  const bool colour_image = g->aspect == VK_IMAGE_ASPECT_COLOR_BIT;
  if (is_colour != colour_image) return;
  VkImageAspectFlags aspects = 0;
  u32 channels = 0;
  if (is_colour) {
    channels = cmd.mask & 0xf;
    if (!channels) return;
    aspects = VK_IMAGE_ASPECT_COLOR_BIT;
  } else {
    if ((cmd.mask & 1) && (g->aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if ((cmd.mask & 0xff00) && (g->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
    if (!aspects) return;
  }
  u32 values[4];
  std::memcpy(values, cmd.f, sizeof values);
  float depth = cmd.f[0];
  u32 stencil = u32(cmd.i[0]);

  // The whole mip level, or the scissor in the image's own pixels.
  const u32 level = std::min(targets.level(slot), g->levels - 1);
  const s32 lw = s32(std::max(g->width >> level, 1u)), lh = s32(std::max(g->height >> level, 1u));
  s32 x0 = 0, y0 = 0, x1 = lw, y1 = lh;
  const replay::State& st = replay::g_state;
  if (honour_scissor() && st.scissor_set) {
    const double s = g->scale;
    x0 = std::max(round_half_away(st.scissor[0] * s), 0);
    y0 = std::max(round_half_away(st.scissor[1] * s), 0);
    x1 = round_half_away((double(st.scissor[0]) + std::max(st.scissor[2], 0)) * s);
    y1 = round_half_away((double(st.scissor[1]) + std::max(st.scissor[3], 0)) * s);
    if (g->widened && g->guest_width) {
      const double wide = double(g->width) / (double(g->guest_width) * s);
      x0 = round_half_away(x0 * wide);
      x1 = round_half_away(x1 * wide);
    }
    x1 = std::min(x1, lw);
    y1 = std::min(y1, lh);
    if (x1 <= x0 || y1 <= y0) return;
  }
  const bool scissored = x0 > 0 || y0 > 0 || x1 < lw || y1 < lh;
  const bool masked = is_colour && channels != 0xf && !no_mask();
  if (scissored) g_scissored += 1;
  if (masked) g_masked += 1;

  const VkExtent2D extent = targets_extent(targets);
  if (!eager() && !transfer_only() && !masked && !scissored && !pass_open_on(targets) &&
      extent.width >= u32(lw) && extent.height >= u32(lh)) {
    pass_end_only(cb, kEndClearOther);
    if (g_pending.pending && !targets_same(g_pending.targets, targets)) clears_flush(cb);
    if (!g_pending.pending) {
      g_pending = Pending{};
      g_pending.pending = true;
      g_pending.targets = targets;
    }
    if (is_colour) {
      g_pending.colour_mask |= 1u << slot;
      std::memcpy(g_pending.colours[slot], values, sizeof values);
    } else {
      if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT) g_pending.depth = depth;
      if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT) g_pending.stencil = stencil;
      g_pending.aspects |= aspects;
    }
    g_deferred += 1;
    replay::trace_pass("clear deferred: slot, mask", targets, slot, cmd.mask);
    return;
  }

  if (!pass_open_on(targets)) {
    draw_end_rendering(cb, kEndClearOther);
    pass_begin(cb, targets);
  }
  if (transfer_only() && !is_colour) aspects = g->aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
  const VkExtent2D area = pass_extent();
  if (transfer_only() || !pass_open() || x1 > s32(area.width) || y1 > s32(area.height)) {
    if (scissored) g_scissor_lost += 1;
    if (masked) g_mask_fallback += 1;
    draw_end_rendering(cb, kEndClearLarger);
    clear_outside(cb, *g, targets, slot, aspects, values, depth, stencil);
    return;
  }
  const VkRect2D rect{{x0, y0}, {u32(x1 - x0), u32(y1 - y0)}};
  if (masked && mask_clear(cb, targets, slot, channels, cmd.f, rect)) {
    pass_mark_written(1u << slot);
    return;
  }
  if (masked) g_mask_fallback += 1;
  replay::trace_pass("clear in pass: slot, mask | bound channel mask << 8", targets, slot,
                     cmd.mask | (is_colour ? u32(st.channel_mask[slot]) << 8 : 0));
  VkClearAttachment a{};
  a.aspectMask = aspects;
  a.colorAttachment = is_colour ? slot : 0;
  if (is_colour)
    std::memcpy(&a.clearValue.color, values, sizeof values);
  else
    a.clearValue.depthStencil = {depth, stencil};
  const VkClearRect r{rect, 0, 1};
  p_vkCmdClearAttachments(cb, 1, &a, 1, &r);
  pass_mark_written(is_colour ? 1u << slot : 0x100);
}

u32 clears_apply(const Targets& targets, VkRenderingAttachmentInfo colour[8], VkRenderingAttachmentInfo& depth,
                 VkRenderingAttachmentInfo& stencil) {
  s32 match[8];
  if (!g_pending.pending || !pending_slots(targets, match)) return 0;
  u32 cleared = 0;
  for (u32 i = 0; i < 8; ++i) {
    if (match[i] < 0) continue;
    VkRenderingAttachmentInfo& a = colour[match[i]];
    if (!a.imageView) continue;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    std::memcpy(&a.clearValue.color, g_pending.colours[i], 16);
    cleared |= 1u << match[i];
  }
  if (g_pending.aspects && depth.imageView) {
    depth.clearValue.depthStencil = stencil.clearValue.depthStencil = {g_pending.depth, g_pending.stencil};
    if (g_pending.aspects & VK_IMAGE_ASPECT_DEPTH_BIT) depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    if (g_pending.aspects & VK_IMAGE_ASPECT_STENCIL_BIT) stencil.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    cleared |= 0x100;
  }
  g_pending.pending = false;
  g_as_load += 1;
  return cleared;
}

bool clears_pending_other(const Targets& targets) {
  s32 match[8];
  return g_pending.pending && !pending_slots(targets, match);
}

bool clears_pending_image(const GpuImage* image) {
  if (!g_pending.pending || !image) return false;
  const Targets& t = g_pending.targets;
  for (u32 i = 0; i < 8; ++i)
    if ((g_pending.colour_mask >> i & 1) && t.colors[i] && image_of(t.colors[i]) == image) return true;
  return g_pending.aspects && t.depth && image_of(t.depth) == image;
}

void clears_flush(VkCommandBuffer cb) {
  if (!g_pending.pending) return;
  g_alone += 1;
  if (!flush_as_pass() && flush_by_transfer(cb)) return;
  // An empty pass whose load operations are the clears; not a pass with draws.
  const u64 as_load = g_as_load;
  const Targets targets = g_pending.targets;
  pass_begin(cb, targets);
  g_as_load = as_load;
  g_pending.pending = false;
  pass_end_only(cb, kEndClearOther);
}

void clears_begin_submit() { g_pending.pending = false; }

void clears_log() {
  log("nvn clears: %llu deferred to the next pass on their targets, %llu of those passes with draws, %llu alone (%llu "
      "of those as transfer clears)",
      (ull)g_deferred, (ull)g_as_load, (ull)g_alone, (ull)g_transfer);
  log("nvn clears: %llu scissored (%llu of those outside the pass: whole target), %llu channel-masked (%llu of those "
      "all channels: integer target or no pipeline)",
      (ull)g_scissored, (ull)g_scissor_lost, (ull)g_masked, (ull)g_mask_fallback);
}

}  // namespace nx::nvn
