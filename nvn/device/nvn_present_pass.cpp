/*
 * Draws the guest picture onto swapchain images with one draw instead of a blit. It fits the
 * picture with black bars, applies the crop, turns it for the surface transform, and can add
 * touch-control circles. Shared state lives in the file-level `g`: passes, pipelines, sampler and
 * layouts are made per format, while views and framebuffers are rebuilt by present_pass_targets
 * for each swapchain and dropped by present_pass_release. present_pass_record needs those targets
 * and returns false whenever it cannot draw, leaving the caller to blit. A failure to build the
 * objects sets g.failed, which nothing here clears, so the pass stays off.
 */
#include "nvn/device/nvn_present_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "game/uw_host_width.h"
#include "nvn/device/nvn_compute_pass.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/device_image.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "present_pass_frag.h"
#include "present_pass_vert.h"
#include "present_shapes_frag.h"
#include "present_shapes_vert.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"
#include "vk/vk_objects.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// The only instance is `g`. `format` is the format the objects were built for, so a swapchain with
// another format rebuilds them.
struct Pass {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  // The same pass clearing to black first, for pictures that leave bars.
  VkRenderPass clear_pass = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Per-pixel fitting with the touch-control circles, for frames that show them.
  VkPipeline shapes_pipeline = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  std::vector<VkImageView> views;
  std::vector<VkFramebuffer> framebuffers;
  // The extent and transform of the current targets; present_pass_record reads both when it
  // computes the constants.
  VkExtent2D extent{0, 0};
  VkSurfaceTransformFlagBitsKHR transform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  bool failed = false;
} g;

// Rows: matrix m.x, m.y, m.z, m.w, offset r.x, r.y.
constexpr float kRot[4][6] = {
    {1, 0, 0, 1, 0, 0},    // IDENTITY and anything else
    {0, -1, 1, 0, 0, 1},   // ROTATE_90
    {-1, 0, 0, -1, 1, 1},  // ROTATE_180
    {0, 1, -1, 0, 1, 0},   // ROTATE_270
};

// Both stages share the 64-byte push-constant range reserved in the pipeline layout.
constexpr VkShaderStageFlags kConstantStages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Maps the transform to a row of kRot; mirrored and any other transforms fall to the identity row.
int rot_row(VkSurfaceTransformFlagBitsKHR t) {
  switch (t) {
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR: return 1;
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR: return 2;
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR: return 3;
    default: return 0;
  }
}

// Destroys the format-dependent objects and nulls each handle, so a later make_objects or a second
// destroy finds them absent. Views and framebuffers are left to drop_targets.
void destroy_objects() {
  VkDevice d = vk_device();
  if (g.pipeline) p_vkDestroyPipeline(d, g.pipeline, nullptr);
  if (g.shapes_pipeline) p_vkDestroyPipeline(d, g.shapes_pipeline, nullptr);
  if (g.render_pass) p_vkDestroyRenderPass(d, g.render_pass, nullptr);
  if (g.clear_pass) p_vkDestroyRenderPass(d, g.clear_pass, nullptr);
  if (g.layout) p_vkDestroyPipelineLayout(d, g.layout, nullptr);
  if (g.set_layout) p_vkDestroyDescriptorSetLayout(d, g.set_layout, nullptr);
  if (g.sampler) p_vkDestroySampler(d, g.sampler, nullptr);
  g.pipeline = VK_NULL_HANDLE;
  g.shapes_pipeline = VK_NULL_HANDLE;
  g.render_pass = VK_NULL_HANDLE;
  g.clear_pass = VK_NULL_HANDLE;
  g.layout = VK_NULL_HANDLE;
  g.set_layout = VK_NULL_HANDLE;
  g.sampler = VK_NULL_HANDLE;
}

// The shader modules are destroyed right after the pipeline is made, whether or not that
// succeeded; a null module is skipped.
VkPipeline make_pipeline(const u32* vert, u64 vert_bytes, const u32* frag, u64 frag_bytes) {
  VkDevice d = vk_device();
  VkShaderModule vs = make_shader_module(vert, vert_bytes);
  VkShaderModule fs = make_shader_module(frag, frag_bytes);
  const VkPipeline pipeline = vk::make_plain_pipeline(d, vs, fs, g.layout, g.render_pass);
  if (vs) p_vkDestroyShaderModule(d, vs, nullptr);
  if (fs) p_vkDestroyShaderModule(d, fs, nullptr);
  return pipeline;
}

// Builds in dependency order: render passes, sampler, set layout, pipeline layout, then both
// pipelines. The first failure returns false and leaves earlier objects for the caller's
// destroy_objects. g.format is set only on full success.
bool make_objects(VkFormat format) {
  VkDevice d = vk_device();
  // The two passes differ only in load op: DONT_CARE when the picture covers the target, CLEAR to
  // fill bars with black.
  g.render_pass = make_present_render_pass(d, format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  if (!g.render_pass) return false;
  g.clear_pass = make_present_render_pass(d, format, VK_ATTACHMENT_LOAD_OP_CLEAR);
  if (!g.clear_pass) return false;

  g.sampler = make_linear_sampler();
  if (!g.sampler) return false;

  VkDescriptorSetLayoutBinding b[2] = {};
  b[0].binding = 0;
  b[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b[0].descriptorCount = 1;
  b[0].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  // The sampler is immutable, which is why the image descriptor written later carries
  // VK_NULL_HANDLE as its sampler.
  b[0].pImmutableSamplers = &g.sampler;
  b[1].binding = 1;
  b[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  b[1].descriptorCount = 1;
  b[1].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo sl{};
  sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  sl.bindingCount = 2;
  sl.pBindings = b;
  if (p_vkCreateDescriptorSetLayout(d, &sl, nullptr, &g.set_layout) != VK_SUCCESS) return false;
  g.layout = make_pipeline_layout(g.set_layout, kConstantStages, 64);
  if (!g.layout) return false;

  g.pipeline = make_pipeline(k_present_pass_vert, sizeof k_present_pass_vert, k_present_pass_frag,
                             sizeof k_present_pass_frag);
  g.shapes_pipeline = make_pipeline(k_present_shapes_vert, sizeof k_present_shapes_vert, k_present_shapes_frag,
                                    sizeof k_present_shapes_frag);
  if (!g.pipeline || !g.shapes_pipeline) return false;
  g.format = format;
  return true;
}

// Framebuffers are destroyed before the views they attach.
void drop_targets() {
  VkDevice d = vk_device();
  for (VkFramebuffer f : g.framebuffers) p_vkDestroyFramebuffer(d, f, nullptr);
  for (VkImageView v : g.views) p_vkDestroyImageView(d, v, nullptr);
  g.framebuffers.clear();
  g.views.clear();
}

}  // namespace

bool present_pass_wanted() {
  // True only when NX_PRESENT_PASS starts with "1"; read once.
  static const bool on = plat::env("NX_PRESENT_PASS").value_or("").substr(0, 1) == "1";
  return on;
}

bool present_pass_failed() { return g.failed; }

bool present_pass_targets(VkFormat format, const std::vector<VkImage>& images, VkExtent2D extent,
                          VkSurfaceTransformFlagBitsKHR transform) {
  // Returns false without building anything when the pass is not wanted or has already failed;
  // otherwise old targets are always dropped first.
  if (!present_pass_wanted() || g.failed) return false;
  drop_targets();
  // A format change destroys the pipelines, because their render passes were made for the old
  // format.
  if (g.pipeline && g.format != format) destroy_objects();
  if (!g.pipeline && !make_objects(format)) {
    destroy_objects();
    log("nvn/vk: present pass unavailable: frames are blitted");
    g.failed = true;
    return false;
  }
  for (VkImage image : images) {
    VkImageView view = make_colour_view(image, format);
    // If a view or framebuffer fails partway, the ones made so far stay in g, extent and transform
    // keep their old values, and g.failed is not set, so the next call drops them and tries again.
    if (!view) return false;
    g.views.push_back(view);
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = g.render_pass;
    fi.attachmentCount = 1;
    fi.pAttachments = &view;
    // The framebuffer takes the extent as given, not swapped for a turned transform.
    fi.width = extent.width;
    fi.height = extent.height;
    fi.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (p_vkCreateFramebuffer(vk_device(), &fi, nullptr, &fb) != VK_SUCCESS) return false;
    g.framebuffers.push_back(fb);
  }
  g.extent = extent;
  g.transform = transform;
  return true;
}

PresentConstants present_constants(u32 sw, u32 sh, bool widened, float uw, const s32* crop, VkExtent2D extent,
                                   VkSurfaceTransformFlagBitsKHR transform, u32 shapes) {
  // Worked example: a 1280x720 source with no crop and no widening, into a 1920x1200 identity
  // target, gives s = min(1200/720, 1920/1280) = 1.5. That makes rect[2] = 1.0 and rect[3] = 0.9,
  // with rect[1] = 0.05, so there are bars top and bottom.
  PresentConstants c{};
  const int row = rot_row(transform);
  std::memcpy(c.m, kRot[row], 4 * sizeof(float));
  c.r[0] = kRot[row][4];
  c.r[1] = kRot[row][5];
  float W = float(extent.width), H = float(extent.height);
  // For a 90 or 270 degree turn the target is fitted upright, with width and height swapped.
  if (row == 1 || row == 3) std::swap(W, H);
  float cx = 0, cy = 0, cw = float(sw), ch = float(sh);
  // The crop is used only when it has a positive size and fits inside the source, with sums taken
  // in s64; otherwise the whole source is used.
  if (crop && crop[2] > 0 && crop[3] > 0 && s64(crop[0]) + crop[2] <= s64(sw) && s64(crop[1]) + crop[3] <= s64(sh)) {
    cx = float(crop[0]);
    cy = float(crop[1]);
    cw = float(crop[2]);
    ch = float(crop[3]);
  }
  c.crop[0] = cx / float(sw);
  c.crop[1] = cy / float(sh);
  c.crop[2] = cw / float(sw);
  c.crop[3] = ch / float(sh);
  // A widened source is fitted as if cw * uw wide, so uw stretches it horizontally.
  const float pw = widened ? cw * uw : cw;
  const float s = std::min(H / ch, W / pw);
  c.rect[2] = s * pw / W;
  c.rect[3] = s * ch / H;
  c.rect[0] = (1.0f - c.rect[2]) * 0.5f;
  c.rect[1] = (1.0f - c.rect[3]) * 0.5f;
  // r[2] passes the shape count to the shaders and r[3] the upright target's aspect ratio.
  c.r[2] = float(shapes);
  c.r[3] = W / H;
  return c;
}

VkRect2D present_area(const PresentConstants& c, VkExtent2D extent) {
  // The picture's corners back in the target: the turn is orthogonal, so its inverse is
  // its transpose. Pixels whose centres lie within take the picture.
  float u[2], v[2];
  // Example with identity and rect {0, 0.05, 1, 0.9} in 1920x1200: v runs from 0.05 to 0.95,
  // giving lo = ceil(59.5) = 60 and hi = floor(1139.5) + 1 = 1140, so rows 60 to 1139.
  for (int i = 0; i < 2; ++i) {
    const float px = c.rect[0] + float(i) * c.rect[2] - c.r[0];
    const float py = c.rect[1] + float(i) * c.rect[3] - c.r[1];
    u[i] = c.m[0] * px + c.m[1] * py;
    v[i] = c.m[2] * px + c.m[3] * py;
  }
  auto span = [](float a, float b, u32 size, s32& first, u32& count) {
    const float n = float(size);
    // lo is clamped to [0, size] and hi to [lo, size], so count is never negative and a degenerate
    // rectangle gives zero.
    const s32 lo = std::clamp(s32(std::ceil(std::min(a, b) * n - 0.5f)), 0, s32(size));
    const s32 hi = std::clamp(s32(std::floor(std::max(a, b) * n - 0.5f)) + 1, lo, s32(size));
    first = lo;
    count = u32(hi - lo);
  };
  VkRect2D area{};
  span(u[0], u[1], extent.width, area.offset.x, area.extent.width);
  span(v[0], v[1], extent.height, area.offset.y, area.extent.height);
  return area;
}

bool present_pass_record(VkCommandBuffer cb, GpuImage& source, const s32* crop, u32 index) {
  // Nothing is recorded when there is no pipeline or no framebuffer for this image index.
  if (!g.pipeline || index >= g.framebuffers.size()) return false;
  // Only a single-level, single-layer 2D colour view is sampled; anything else goes the blit
  // route.
  if (!source.view || source.levels != 1 || source.layers != 1 || source.view_type != VK_IMAGE_VIEW_TYPE_2D ||
      !(source.aspect & VK_IMAGE_ASPECT_COLOR_BIT))
    return false;
  // Without a set nothing may be drawn: the caller blits instead.
  VkDescriptorSet set = descriptor_set(g.set_layout);
  if (!set) return false;
  plat::OverlayShape list[32];
  // The count is clamped to the 32 slots of `list`.
  const int n = int(std::min<u64>(plat::touch_overlay(list, 32), 32));
  Upload shapes{};
  if (n > 0) {
    // 512 bytes hold 32 shapes of 16 bytes each (x, y, radius, opacity), zeroed so unused slots
    // read as zero.
    shapes = upload_alloc(512, 256);
    if (!shapes.buffer) return false;
    std::memset(shapes.host, 0, 512);
    for (int i = 0; i < n; ++i) {
      const float v[4] = {list[i].x, list[i].y, list[i].radius, list[i].opacity};
      std::memcpy(shapes.host + 16 * i, v, 16);
    }
  }
  // The source transition is recorded before the render pass begins, outside it.
  transition(cb, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  VkDescriptorImageInfo image{VK_NULL_HANDLE, source.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorBufferInfo buffer{shapes.buffer, shapes.offset, 512};
  VkWriteDescriptorSet w[2] = {};
  w[0].sType = w[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w[0].dstSet = w[1].dstSet = set;
  w[0].dstBinding = 0;
  w[0].descriptorCount = 1;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[0].pImageInfo = &image;
  w[1].dstBinding = 1;
  w[1].descriptorCount = 1;
  w[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  w[1].pBufferInfo = &buffer;
  // Binding 1 is written only when there are shapes, since shapes.buffer is null otherwise.
  p_vkUpdateDescriptorSets(vk_device(), n > 0 ? 2 : 1, w, 0, nullptr);

  const u32 sw = source.guest_width ? source.guest_width : source.width;
  const u32 sh = source.guest_height ? source.guest_height : source.height;
  const PresentConstants c =
      present_constants(sw, sh, source.widened, source.widened ? uw_factor() : 1.0f, crop, g.extent, g.transform, u32(n));
  // Without shapes the picture is drawn only where it lies, over a black clear when it
  // leaves bars; with them every pixel is worked out by the shapes pipeline.
  const VkRect2D whole{{0, 0}, g.extent};
  // With shapes, the area is the whole target, so no clear pass is used.
  const VkRect2D area = n > 0 ? whole : present_area(c, g.extent);
  const bool bars = area.extent.width != g.extent.width || area.extent.height != g.extent.height;
  const VkClearValue black{{{0.0f, 0.0f, 0.0f, 1.0f}}};
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = bars ? g.clear_pass : g.render_pass;
  rb.framebuffer = g.framebuffers[index];
  rb.renderArea = whole;
  rb.clearValueCount = bars ? 1 : 0;
  rb.pClearValues = &black;
  p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  // An empty area still begins and ends the pass, so with bars the whole target is cleared to
  // black.
  if (area.extent.width > 0 && area.extent.height > 0) {
    // The viewport spans the whole target so that the constants' rectangle maps onto it; only the
    // scissor limits drawing to the area.
    VkViewport viewport{0, 0, float(g.extent.width), float(g.extent.height), 0, 1};
    p_vkCmdSetViewport(cb, 0, 1, &viewport);
    p_vkCmdSetScissor(cb, 0, 1, &area);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, n > 0 ? g.shapes_pipeline : g.pipeline);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g.layout, 0, 1, &set, 0, nullptr);
    p_vkCmdPushConstants(cb, g.layout, kConstantStages, 0, sizeof c, &c);
    // Three vertices with no vertex buffer bound.
    p_vkCmdDraw(cb, 3, 1, 0, 0);
  }
  p_vkCmdEndRenderPass(cb);
  return true;
}

// Objects stay alive for the next targets; only views and framebuffers go.
void present_pass_release() { drop_targets(); }

GpuImage* present_pass_test_target() {
  // Built once on the first call. A missing or zero size, a failed image, or the pass being off
  // disables it for the process, because `made` stays set.
  static bool made = false;
  static GpuImage target;
  static bool have = false;
  if (made) return have ? &target : nullptr;
  made = true;
  const std::string v = plat::env("NX_PRESENT_TEST").value_or("");
  unsigned w = 0, h = 0, degrees = 0;
  // Reads "WxH" or "WxH:degrees" (for example 800x600:90); width and height are required, and
  // degrees defaults to 0.
  if (std::sscanf(v.c_str(), "%ux%u:%u", &w, &h, &degrees) < 2 || w == 0 || h == 0) return nullptr;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {w, h, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (!make_device_image(info, target)) return nullptr;
  target.format = VK_FORMAT_R8G8B8A8_UNORM;
  target.width = w;
  target.height = h;
  VkSurfaceTransformFlagBitsKHR t = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  // Any degrees other than 90, 180 or 270 keeps the identity transform.
  if (degrees == 90) t = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
  if (degrees == 180) t = VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR;
  if (degrees == 270) t = VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR;
  // The single test image becomes the pass's only target, replacing whatever targets were there.
  if (!present_pass_targets(VK_FORMAT_R8G8B8A8_UNORM, {target.image}, {w, h}, t)) {
    log("nvn/vk: present test: the pass is off (NX_PRESENT_PASS=1)");
    return nullptr;
  }
  log("nvn/vk: present test: %ux%u, turned %u degrees", w, h, degrees);
  have = true;
  return &target;
}

}  // namespace nx::nvn
