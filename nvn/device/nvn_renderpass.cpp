/*
 * Turns dynamic-rendering descriptions into cached VkRenderPass and VkFramebuffer objects, for
 * runs that draw through render-pass objects. begin_render_pass packs the colour formats, the
 * depth format and the load operations into a PassKey. It gets from pass_for both the pass
 * carrying those loads and a load-free pass of the same formats, and keys and makes the
 * framebuffer against the load-free one. make_pass builds a pass on a miss, and framebuffers are
 * made on a miss of their key. Both caches are plain globals, and forget_framebuffers must run
 * before a view is destroyed so that no cached framebuffer keeps it.
 */
#include "nvn/device/nvn_renderpass.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "nvn/device/nvn_vk.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

// Words 0-7 colour formats, 8 depth format, 9 colour count, 10-17 colour load ops + 1,
// 18 depth load op + 1, 19 stencil load op + 1 (0: none given, acts as LOAD).
using PassKey = std::array<u32, 20>;

// Identifies a framebuffer by its compatible pass, the views packed from slot 0 (colour views in
// slot order, then the depth or stencil view), how many are used, and the extent. Unused view
// slots stay null because begin_render_pass value-initialises the key, so memcmp over all nine
// slots finds equal keys equal.
struct FramebufferKey {
  VkRenderPass pass;
  VkImageView views[9];
  u32 count;
  u32 width, height;
  // Gives std::map a strict order: the pass handle first, then the raw bytes of all nine views,
  // then count and extent.
  bool operator<(const FramebufferKey& o) const {
    if (pass != o.pass) return std::less<VkRenderPass>()(pass, o.pass);
    const int c = std::memcmp(views, o.views, sizeof views);
    if (c != 0) return c < 0;
    return std::tie(count, width, height) < std::tie(o.count, o.width, o.height);
  }
};

// Passes are never destroyed; framebuffers only through forget_framebuffers.
std::map<PassKey, VkRenderPass> g_passes;
std::map<FramebufferKey, VkFramebuffer> g_framebuffers;
// Counts every framebuffer created, including those later destroyed, for render_pass_log.
u64 g_framebuffers_made = 0;

// Only these four formats have a stencil aspect; for any other depth format the stencil load and
// store are DONT_CARE.
bool has_stencil(u32 format) {
  return format == VK_FORMAT_S8_UINT || format == VK_FORMAT_D16_UNORM_S8_UINT ||
         format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Decodes a load word as the op plus one, e.g. word 2 gives op 1, VK_ATTACHMENT_LOAD_OP_CLEAR;
// word 0 (none given) gives LOAD.
VkAttachmentLoadOp load_op(u32 word) {
  return word == 0 ? VK_ATTACHMENT_LOAD_OP_LOAD : static_cast<VkAttachmentLoadOp>(word - 1);
}

// Attachment descriptions are packed: only colour slots with a non-zero format get one, so an
// attachment index can be lower than its slot. Every attachment enters and leaves in GENERAL, so
// the pass implies no layout change.
VkRenderPass make_pass(const PassKey& key) {
  VkAttachmentDescription descriptions[9];
  VkAttachmentReference colour[8];
  VkAttachmentReference depth{};
  u32 n = 0;
  const u32 count = key[9];
  for (u32 i = 0; i < count; ++i) {
    // A zero format keeps its slot as VK_ATTACHMENT_UNUSED without a description, e.g. formats {F,
    // 0, G} give slot 0 attachment 0, slot 1 unused, slot 2 attachment 1.
    if (key[i] == 0) {
      colour[i] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
      continue;
    }
    descriptions[n] = {0,
                       static_cast<VkFormat>(key[i]),
                       VK_SAMPLE_COUNT_1_BIT,
                       load_op(key[10 + i]),
                       VK_ATTACHMENT_STORE_OP_STORE,
                       VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                       VK_ATTACHMENT_STORE_OP_DONT_CARE,
                       VK_IMAGE_LAYOUT_GENERAL,
                       VK_IMAGE_LAYOUT_GENERAL};
    colour[i] = {n++, VK_IMAGE_LAYOUT_GENERAL};
  }
  // The depth attachment takes the last description; its stencil part uses word 19 and is stored
  // only when the format has stencil.
  if (key[8]) {
    const bool stencil = has_stencil(key[8]);
    descriptions[n] = {0,
                       static_cast<VkFormat>(key[8]),
                       VK_SAMPLE_COUNT_1_BIT,
                       load_op(key[18]),
                       VK_ATTACHMENT_STORE_OP_STORE,
                       stencil ? load_op(key[19]) : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                       stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
                       VK_IMAGE_LAYOUT_GENERAL,
                       VK_IMAGE_LAYOUT_GENERAL};
    depth = {n++, VK_IMAGE_LAYOUT_GENERAL};
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  // The count includes empty slots, so fragment outputs keep their slot numbers.
  subpass.colorAttachmentCount = count;
  subpass.pColorAttachments = colour;
  subpass.pDepthStencilAttachment = key[8] ? &depth : nullptr;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = n;
  info.pAttachments = descriptions;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (vk::p_vkCreateRenderPass(vk_device(), &info, nullptr, &pass) != VK_SUCCESS) {
    log("nvn/vk: vkCreateRenderPass failed");
    return VK_NULL_HANDLE;
  }
  return pass;
}

// Counts above 8 are cut to 8. A null load_words leaves words 10-19 zero, which gives the
// compatible pass that pipelines and framebuffers use. Since every word is part of the key, each
// other set of load words gets its own cached pass.
VkRenderPass pass_for(u32 count, const u32* formats, u32 depth_format, const u32* load_words) {
  PassKey key{};
  count = count < 8 ? count : 8;
  for (u32 i = 0; i < count; ++i) key[i] = formats[i];
  key[8] = depth_format;
  key[9] = count;
  if (load_words)
    for (u32 i = 0; i < 10; ++i) key[10 + i] = load_words[i];
  auto found = g_passes.find(key);
  if (found != g_passes.end()) return found->second;
  // A pass that could not be made is not kept: the next pass asks again.
  VkRenderPass pass = make_pass(key);
  if (pass) g_passes.emplace(key, pass);
  return pass;
}

}  // namespace

// Read once. It is on only when NX_RENDER_PASS_OBJECTS starts with '1', and an unset variable
// reads as '\0'.
bool render_pass_objects() {
  static const bool on = [] {
    const bool set = plat::env("NX_RENDER_PASS_OBJECTS").value_or("")[0] == '1';
    if (set) log("nvn/vk: render pass and framebuffer objects instead of dynamic rendering (NX_RENDER_PASS_OBJECTS)");
    return set;
  }();
  return on;
}

// With render-pass objects, an empty slot is UNDEFINED (0), the zero format that make_pass treats
// as unused.
VkFormat unused_slot_format() { return render_pass_objects() ? VK_FORMAT_UNDEFINED : VK_FORMAT_R8G8B8A8_UNORM; }

VkRenderPass compatible_render_pass(u32 color_count, const u32* color_formats, u32 depth_format) {
  return pass_for(color_count, color_formats, depth_format, nullptr);
}

// Colour slots without a view keep format 0 and become unused attachments. Clears and views are
// packed in the same order as make_pass packs its descriptions, so clears[k] and views[k] belong
// to attachment k.
bool begin_render_pass(VkCommandBuffer cb, u32 count, const VkFormat* formats, const VkRenderingAttachmentInfo* colour,
                       VkFormat depth_format, const VkRenderingAttachmentInfo& depth,
                       const VkRenderingAttachmentInfo& stencil, VkExtent2D extent) {
  count = count < 8 ? count : 8;
  u32 slot_formats[8] = {};
  u32 loads[10] = {};
  FramebufferKey fb{};
  VkClearValue clears[9];
  for (u32 i = 0; i < count; ++i) {
    if (!colour[i].imageView) continue;
    slot_formats[i] = formats[i];
    loads[i] = colour[i].loadOp + 1;
    clears[fb.count] = colour[i].clearValue;
    fb.views[fb.count++] = colour[i].imageView;
  }
  // Depth and stencil share one attachment: the depth view when given (with a stencil load word
  // only when a stencil view is given), else the stencil view. With neither view, depth_word
  // becomes 0 and no depth attachment is made even when a format was passed.
  u32 depth_word = depth_format;
  if (depth.imageView && depth_format) {
    loads[8] = depth.loadOp + 1;
    loads[9] = stencil.imageView ? stencil.loadOp + 1 : 0;
    clears[fb.count].depthStencil = {depth.clearValue.depthStencil.depth, stencil.clearValue.depthStencil.stencil};
    fb.views[fb.count++] = depth.imageView;
  } else if (depth_format && stencil.imageView) {
    loads[9] = stencil.loadOp + 1;
    clears[fb.count].depthStencil = {depth.clearValue.depthStencil.depth, stencil.clearValue.depthStencil.stencil};
    fb.views[fb.count++] = stencil.imageView;
  } else {
    depth_word = 0;
  }
  // The begun pass carries the requested loads. The framebuffer is made against the load-free pass
  // of the same formats, which Vulkan counts as compatible, so one framebuffer serves every
  // combination of loads.
  const VkRenderPass pass = pass_for(count, slot_formats, depth_word, loads);
  fb.pass = pass_for(count, slot_formats, depth_word, nullptr);
  if (!pass || !fb.pass) return false;
  fb.width = extent.width;
  fb.height = extent.height;

  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  auto found = g_framebuffers.find(fb);
  if (found != g_framebuffers.end()) {
    framebuffer = found->second;
  } else {
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = fb.pass;
    info.attachmentCount = fb.count;
    info.pAttachments = fb.views;
    info.width = extent.width;
    info.height = extent.height;
    info.layers = 1;
    if (vk::p_vkCreateFramebuffer(vk_device(), &info, nullptr, &framebuffer) != VK_SUCCESS) {
      // Not kept: the next pass over these views tries again.
      log("nvn/vk: vkCreateFramebuffer failed");
      return false;
    }
    g_framebuffers.emplace(fb, framebuffer);
    ++g_framebuffers_made;
  }

  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = pass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, extent};
  // The count equals the attachment count; Vulkan reads a clear value only for attachments whose
  // load op is CLEAR.
  begin.clearValueCount = fb.count;
  begin.pClearValues = clears;
  vk::p_vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  return true;
}

// Scans all cached framebuffers and destroys and erases each one whose used view slots include
// `view`; erase returns the next iterator to continue from.
void forget_framebuffers(VkImageView view) {
  if (!view || g_framebuffers.empty()) return;
  for (auto it = g_framebuffers.begin(); it != g_framebuffers.end();) {
    const FramebufferKey& k = it->first;
    bool uses = false;
    for (u32 i = 0; i < k.count && !uses; ++i) uses = k.views[i] == view;
    if (!uses) {
      ++it;
      continue;
    }
    if (it->second) vk::p_vkDestroyFramebuffer(vk_device(), it->second, nullptr);
    it = g_framebuffers.erase(it);
  }
}

void render_pass_log() {
  // Silent when render-pass objects are off.
  if (!render_pass_objects()) return;
  log("nvn/vk: %zu render passes, %zu framebuffers kept, %llu framebuffers made", g_passes.size(),
      g_framebuffers.size(), static_cast<unsigned long long>(g_framebuffers_made));
}

}  // namespace nx::nvn
