// The replay's render pass: begun for a target set with its attachments in GENERAL,
// pending clears folded in as load operations, a placeholder colour target for
// depth-only passes where the driver needs one, ended with a counted reason.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_bound.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ull = unsigned long long;

// Only the submit job records passes, under the GPU lock.
bool g_rendering = false;
// True when the open pass was begun through begin_render_pass rather than vkCmdBeginRendering;
// pass_end_only reads it to pick the matching end call.
bool g_render_pass = false;
// Set when colour slot 0 of the open pass holds the placeholder instead of a guest target;
// remembered pipelines compare against it.
bool g_pass_placeholder = false;
// The targets of the open pass, stored only once the pass has actually begun.
Targets g_pass{};
VkExtent2D g_pass_extent{};
// Colour attachments the pass was begun with: the guest count capped at 8, or 1 when the
// placeholder took over.
u32 g_pass_count = 0;
// Attachments whose contents this pass has already written: bits 0 to 7 are colour slots and 0x100
// is depth, seeded from clears and fresh images and widened by draws.
u32 g_pass_written = 0;
// Images of the open pass: entries 0 to 7 are colour slots, entry 8 is depth; null where a slot
// has no image.
GpuImage* g_pass_images[9] = {};
// Count of ended passes by reason, indexed by reason modulo 8.
u64 g_pass_ends[8] = {};
// Lines written by trace_cube; tracing stops at 2000.
u64 g_trace_cube_lines = 0;

// The colour target of depth-only passes; replaced ones wait for the submission that
// may still use them.
struct Placeholder {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  // Size reported to gpu_image_memory_allocated, handed back by destroy_placeholder.
  u64 bytes = 0;
  // Extent the placeholder was made with; a pass no larger than this reuses it.
  u32 width = 0, height = 0;
};
Placeholder g_placeholder;
// Replaced placeholders, each paired with the serial of the submission being recorded when it was
// replaced.
std::vector<std::pair<u64, Placeholder>> g_placeholder_grave;

// Only presence counts: any value, "0" included, turns the switch on.
bool env_set(const char* name) { return plat::env(name).has_value(); }

// When set, images still in UNDEFINED layout are loaded rather than cleared, so they are never
// counted as fresh.
bool undefined_load() {
  static const bool on = env_set("NX_UNDEFINED_LOAD");
  return on;
}

// Read once. A value that does not parse as a number yields 0, which traces from the first frame.
const std::optional<u64>& trace_cubes_from() {
  static const std::optional<u64> from = []() -> std::optional<u64> {
    std::optional<std::string> v = plat::env("NX_TRACE_CUBES");
    if (!v) return std::nullopt;
    return std::strtoull(v->c_str(), nullptr, 10);
  }();
  return from;
}

// Logs colour targets that are cube or cube-array images, from the chosen frame on; "WHOLE IMAGE"
// means attachment_view returned the image's own view rather than one for the level and layer.
void trace_cube(u64 handle, const GpuImage& image, u32 level, u32 layer, VkImageView view) {
  const std::optional<u64>& from = trace_cubes_from();
  if (!from || g_frame.load() < *from || g_trace_cube_lines >= 2000) return;
  if (image.view_type != VK_IMAGE_VIEW_TYPE_CUBE && image.view_type != VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) return;
  ++g_trace_cube_lines;
  log("cubes: render into %llx level %u layer %u (%ux%u, %u levels, %u layers) view %s", (ull)handle, level, layer,
      image.width, image.height, image.levels, image.layers,
      view == image.view ? "WHOLE IMAGE (fallback)" : "ok");
}

// Each handle is checked, so a placeholder that was only partly built can be passed. Framebuffers
// naming the view are forgotten before the view is destroyed.
void destroy_placeholder(const Placeholder& p) {
  VkDevice device = vk_device();
  if (p.view) {
    forget_framebuffers(p.view);
    p_vkDestroyImageView(device, p.view, nullptr);
  }
  if (p.image) p_vkDestroyImage(device, p.image, nullptr);
  if (p.memory) {
    p_vkFreeMemory(device, p.memory, nullptr);
    gpu_image_memory_freed(p.bytes, false);
  }
}

// Frees the replaced placeholders whose last submission has completed.
void free_retired_placeholders() {
  // Without async GPU work, completed is the largest value, so every waiting placeholder is freed
  // now.
  const u64 completed = async_gpu() ? frame_completed() : ~0ull;
  std::erase_if(g_placeholder_grave, [&](const std::pair<u64, Placeholder>& p) {
    if (p.first > completed) return false;
    destroy_placeholder(p.second);
    return true;
  });
}

// Builds a single-level 2D R8_UNORM colour attachment. On any failure it releases what it made,
// resets p to empty and returns false.
bool make_placeholder_image(Placeholder& p, u32 width, u32 height) {
  VkDevice device = vk_device();
  VkImageCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8_UNORM;
  ci.extent = {width, height, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(device, &ci, nullptr, &p.image) != VK_SUCCESS) {
    log("nvn/vk: Intel placeholder color image creation failed");
    p = {};
    return false;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(device, p.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (p_vkAllocateMemory(device, &alloc, nullptr, &p.memory) != VK_SUCCESS ||
      p_vkBindImageMemory(device, p.image, p.memory, 0) != VK_SUCCESS) {
    log("nvn/vk: Intel placeholder color memory allocation failed");
    // Memory is non-null here only when allocation succeeded and binding failed.
    if (p.memory) p_vkFreeMemory(device, p.memory, nullptr);
    p_vkDestroyImage(device, p.image, nullptr);
    p = {};
    return false;
  }
  p.bytes = req.size;
  gpu_image_memory_allocated(p.bytes, false);
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = p.image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (p_vkCreateImageView(device, &vi, nullptr, &p.view) != VK_SUCCESS) {
    log("nvn/vk: Intel placeholder color view creation failed");
    // The view handle is cleared so that destroy_placeholder frees just the image and memory,
    // reporting the bytes counted above as freed.
    p.view = VK_NULL_HANDLE;
    destroy_placeholder(p);
    p = {};
    return false;
  }
  p.width = width;
  p.height = height;
  return true;
}

// The placeholder for a pass of this extent; null when none could be made.
VkImageView placeholder_for(VkCommandBuffer cb, VkExtent2D area) {
  // Reused whenever it covers the pass area in both dimensions.
  if (g_placeholder.view && g_placeholder.width >= area.width && g_placeholder.height >= area.height)
    return g_placeholder.view;
  // Each side grows to the larger of old and needed, so sizes only grow: an old 1280x720 with an
  // area of 1920x540 gives 1920x720.
  Placeholder made;
  if (!make_placeholder_image(made, std::max(g_placeholder.width, area.width),
                              std::max(g_placeholder.height, area.height)))
    return VK_NULL_HANDLE;
  // The old one may be in this very command buffer: it is freed once that completed.
  if (g_placeholder.view) g_placeholder_grave.emplace_back(frame_recording_serial(), g_placeholder);
  g_placeholder = made;
  // A new image starts UNDEFINED; this barrier, recorded before the pass begins, moves it to
  // GENERAL ahead of colour attachment writes.
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = made.image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
  log("nvn/vk: Intel placeholder color target ready (%ux%u, R8_UNORM)", made.width, made.height);
  return made.view;
}

// A fresh attachment is cleared, with clearValue left zero here; otherwise its contents are
// loaded. It is always stored.
VkRenderingAttachmentInfo attachment(VkImageView view, bool fresh) {
  VkRenderingAttachmentInfo a{};
  a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  a.imageView = view;
  a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  a.loadOp = fresh ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  return a;
}

// Narrows area to the size of the mip level, at least 1: width 1920 at level 3 gives 240.
void shrink(VkExtent2D& area, const GpuImage& image, u32 level) {
  area.width = std::min(area.width, std::max(image.width >> level, 1u));
  area.height = std::min(area.height, std::max(image.height >> level, 1u));
}

}  // namespace

// Decided once, on the first call. A set NX_INTEL_PLACEHOLDER_COLOR wins, enabling unless it
// starts with '0'; otherwise it is on only for PCI vendor 0x8086, and off when there is no
// physical device.
bool intel_placeholder_color_on() {
  static const bool on = [] {
    std::optional<std::string> v = plat::env("NX_INTEL_PLACEHOLDER_COLOR");
    bool result = false;
    const char* why = "";
    if (v) {
      result = !v->starts_with('0');
      why = " (NX_INTEL_PLACEHOLDER_COLOR)";
    } else if (VkPhysicalDevice gpu = vk_physical()) {
      VkPhysicalDeviceProperties props{};
      p_vkGetPhysicalDeviceProperties(gpu, &props);
      result = props.vendorID == 0x8086;
      why = " (Intel GPU default)";
    }
    if (result) log("nvn/vk: Intel depth-only pass workaround enabled%s", why);
    return result;
  }();
  return on;
}

bool pass_open() { return g_rendering; }
// True only when a pass is open and its targets equal the given ones byte for byte.
bool pass_open_on(const Targets& targets) { return g_rendering && targets_same(g_pass, targets); }
VkExtent2D pass_extent() { return g_pass_extent; }
const Targets& pass_targets() { return g_pass; }
bool pass_placeholder_color() { return g_pass_placeholder; }
const u64* pass_end_counts() { return g_pass_ends; }
GpuImage* const* pass_images() { return g_pass_images; }

// Compares handles and views bytewise, skipping byte 9 of views so that padding cannot make equal
// targets differ.
bool targets_same(const Targets& a, const Targets& b) {
  if (a.color_count != b.color_count || a.depth != b.depth) return false;
  if (std::memcmp(a.colors, b.colors, sizeof a.colors) != 0) return false;
  // The byte after the nine levels is padding.
  return std::memcmp(a.views, b.views, 9) == 0 && std::memcmp(a.views + 10, b.views + 10, 36) == 0;
}

// Same area begin_rendering computes, without touching any image; with no usable image both sides
// stay at 0xffffffff rather than the 1x1 a pass would get.
VkExtent2D targets_extent(const Targets& targets) {
  VkExtent2D e{0xffffffffu, 0xffffffffu};
  for (u32 i = 0; i < std::min(targets.color_count, 8u); ++i)
    if (GpuImage* g = targets.colors[i] ? image_of(targets.colors[i]) : nullptr)
      shrink(e, *g, std::min(targets.level(i), g->levels - 1));
  if (GpuImage* g = targets.depth ? image_of(targets.depth) : nullptr)
    if (g->aspect != VK_IMAGE_ASPECT_COLOR_BIT) shrink(e, *g, std::min(targets.level(8), g->levels - 1));
  return e;
}

void pass_begin(VkCommandBuffer cb, const Targets& targets) { begin_rendering(cb, targets); }

void begin_rendering(VkCommandBuffer cb, const Targets& targets) {
  // Clears pending for other targets are recorded first, outside this pass.
  if (clears_pending_other(targets)) clears_flush(cb);
  VkRenderingAttachmentInfo colour[8] = {};
  VkFormat formats[8] = {};
  u32 count = std::min(targets.color_count, 8u);
  u32 fresh = 0;
  VkExtent2D area{0xffffffffu, 0xffffffffu};
  bool any = false;
  // Emptied so that images of the previous pass do not linger in slots this pass leaves empty.
  std::fill(std::begin(g_pass_images), std::end(g_pass_images), nullptr);
  for (u32 i = 0; i < count; ++i) {
    // sType is set even for empty slots, so all count entries are valid attachment structures with
    // a null view.
    colour[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    GpuImage* g = targets.colors[i] ? image_of(targets.colors[i]) : nullptr;
    if (!g) continue;
    // Read before the transition below, which sets the layout to GENERAL: afterwards every image
    // would look loaded.
    const bool is_fresh = g->layout == VK_IMAGE_LAYOUT_UNDEFINED && !undefined_load();
    transition(cb, *g, VK_IMAGE_LAYOUT_GENERAL);
    g->rendered = 1;
    // The level is clamped to the last mip the image has.
    const u32 level = std::min(targets.level(i), g->levels - 1);
    formats[i] = view_format(*g, targets.view_format(i));
    VkImageView view = attachment_view(*g, level, targets.layer(i), formats[i]);
    colour[i] = attachment(view, is_fresh);
    if (is_fresh) fresh |= 1u << i;
    shrink(area, *g, level);
    any = true;
    g_pass_images[i] = g;
    trace_cube(targets.colors[i], *g, level, targets.layer(i), view);
  }
  VkRenderingAttachmentInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
  GpuImage* d = targets.depth ? image_of(targets.depth) : nullptr;
  // A depth handle naming a colour image is ignored: the pass gets no depth attachment.
  if (d && d->aspect == VK_IMAGE_ASPECT_COLOR_BIT) d = nullptr;
  if (d) {
    const bool is_fresh = d->layout == VK_IMAGE_LAYOUT_UNDEFINED && !undefined_load();
    transition(cb, *d, VK_IMAGE_LAYOUT_GENERAL);
    d->rendered = 1;
    const u32 level = std::min(targets.level(8), d->levels - 1);
    depth = attachment(attachment_view(*d, level, targets.layer(8), VK_FORMAT_UNDEFINED), is_fresh);
    // Depth is cleared to 1.0 and stencil to 0.
    depth.clearValue.depthStencil = {1.0f, 0};
    if (is_fresh) fresh |= 0x100;
    shrink(area, *d, level);
    any = true;
    g_pass_images[8] = d;
  }
  // A pass with no images at all gets a 1x1 area.
  if (!any) area = {1, 1};
  g_pass_placeholder = false;
  bool has_colour = false;
  for (u32 i = 0; i < count; ++i) has_colour |= g_pass_images[i] != nullptr;
  // Only a pass with a depth image and no colour image gets the placeholder; if none can be made
  // the pass begins without colour.
  if (!has_colour && d && intel_placeholder_color_on())
    if (VkImageView view = placeholder_for(cb, area)) {
      colour[0] = {};
      colour[0].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
      colour[0].imageView = view;
      colour[0].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      colour[0].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      colour[0].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      formats[0] = VK_FORMAT_R8_UNORM;
      // Empty guest colour slots beyond the first are no longer passed.
      count = 1;
      g_pass_placeholder = true;
    }
  // Stencil starts as a copy of depth (same view and clear values) before clears_apply fills in
  // its own.
  VkRenderingAttachmentInfo stencil = depth;
  const u32 cleared = clears_apply(targets, colour, depth, stencil);
  VkRenderingInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
  info.renderArea = {{0, 0}, area};
  info.layerCount = 1;
  info.colorAttachmentCount = count;
  info.pColorAttachments = count ? colour : nullptr;
  // Depth and stencil attachments are attached only for the aspects the image has.
  if (d && (d->aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) info.pDepthAttachment = &depth;
  if (d && (d->aspect & VK_IMAGE_ASPECT_STENCIL_BIT)) info.pStencilAttachment = &stencil;
  // Chosen at every begin, so the end call always matches the begin call.
  g_render_pass = render_pass_objects();
  if (g_render_pass) {
    VkRenderingAttachmentInfo none{};
    // If begin_render_pass fails the function returns with no pass open and g_pass unchanged,
    // though g_pass_images and g_pass_placeholder were already set.
    if (!begin_render_pass(cb, count, formats, colour, d ? d->format : VK_FORMAT_UNDEFINED,
                           info.pDepthAttachment ? depth : none, info.pStencilAttachment ? stencil : none, area))
      return;
  } else {
    p_vkCmdBeginRendering(cb, &info);
  }
  g_rendering = true;
  g_pass_count = count;
  // Cleared and fresh attachments count as written from the start.
  g_pass_written = cleared | fresh;
  replay::trace_pass("begin: cleared, fresh", targets, cleared, fresh);
  g_pass = targets;
  g_pass_extent = area;
}

// Does nothing when no pass is open, so it may be called freely.
void pass_end_only(VkCommandBuffer cb, u32 reason) {
  if (!g_rendering) return;
  g_pass_ends[reason % 8] += 1;
  replay::trace_pass("end: reason", g_pass, reason, 0);
  if (g_render_pass)
    p_vkCmdEndRenderPass(cb);
  else
    p_vkCmdEndRendering(cb);
  g_rendering = false;
  // Both switches are read once, on the first pass end.
  static const bool no_barrier = env_set("NX_NO_PASS_BARRIER");
  static const bool narrow = env_set("NX_PASS_BARRIER_NARROW");
  // Makes all graphics writes of the pass visible to later memory access. The narrow form leaves
  // the vertex stages out of the destination and raises replay::g_vertex_pending.
  if (!no_barrier) {
    VkMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    VkPipelineStageFlags dst = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    if (narrow) {
      dst = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
            VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
      replay::g_vertex_pending = true;
    }
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, dst, 0, 1, &b, 0, nullptr, 0, nullptr);
  }
  // Each ended pass takes a new serial, stamped with the frame counter plus one on every image it
  // drew into.
  replay::g_pass_serial += 1;
  const u64 frame = g_frame.load() + 1;
  for (u32 i = 0; i < g_pass_count && i < 8; ++i)
    if (GpuImage* g = g_pass_images[i]) {
      g->pass_serial = replay::g_pass_serial;
      g->pass_frame = frame;
    }
  // The depth entry is stamped only when the targets named a depth handle.
  if (g_pass.depth && g_pass_images[8]) {
    g_pass_images[8]->pass_serial = replay::g_pass_serial;
    g_pass_images[8]->pass_frame = frame;
  }
  gpu_profile_mark(cb, "outside passes (clears, uploads, copies)");
}

// Ends the pass and then records any clears still pending.
void draw_end_rendering(VkCommandBuffer cb, u32 reason) {
  pass_end_only(cb, reason);
  clears_flush(cb);
}

// Unlike pass_draw_written, this also resets the bound state through bound_reset.
void pass_mark_written(u32 mask) {
  g_pass_written |= mask;
  bound_reset();
}

void pass_draw_written(u32 mask) { g_pass_written |= mask; }

namespace replay {

bool pass_wrote(const GpuImage* image) {
  // Every image the open pass draws into was marked rendered when it began.
  if (!image || !g_rendering || !image->rendered) return false;
  u32 bits = 0;
  // Images are matched by pointer; the depth bit counts only when the targets name a depth handle.
  if (g_pass.depth && g_pass_images[8] == image) bits |= 0x100;
  for (u32 i = 0; i < g_pass_count && i < 8; ++i)
    if (g_pass.colors[i] && g_pass_images[i] == image) bits |= 1u << i;
  return (bits & g_pass_written) != 0;
}

}  // namespace replay

// Called at each submission start.
void pass_begin_submit() {
  // Each submission starts with no pass open, so the flag is dropped without ending anything, then
  // placeholders whose submissions have completed are freed.
  g_rendering = false;
  free_retired_placeholders();
}

}  // namespace nx::nvn
