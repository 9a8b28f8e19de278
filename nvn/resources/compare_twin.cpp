/*
 * Keeps, per colour image, a D32_SFLOAT twin that can be sampled with a depth comparison.
 * compare_twin_wanted decides from the format whether a twin can be made. compare_twin_view builds
 * the twin on first use, rebuilds it when the image's size, levels or layers change, and refreshes
 * it when the image's pass serial has moved on. A refresh records into the caller's command
 * buffer: the first channel goes through an R32_SFLOAT image (by blit) when the format differs,
 * then through a device buffer into the depth image. Twins stay in a map keyed by VkImage until
 * forget_compare_twin frees them.
 */
#include "nvn/resources/compare_twin.h"

#include <algorithm>
#include <map>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/device_image.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// convert_image is made only for formats other than R32_SFLOAT, and buffer holds every level
// packed at 4 bytes per texel. copied_at starts at ~0, which no image state matches, so the first
// view always refreshes; after that it holds the pass serial last copied, or 0 for an image never
// rendered. views caches one view per view type.
struct Twin {
  GpuImage depth_image;
  GpuImage convert_image;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory buffer_memory = VK_NULL_HANDLE;
  u64 copied_at = ~0ull;
  std::map<VkImageViewType, VkImageView> views;
};

// Twins are keyed by handle, so a destroyed image must be forgotten before its handle can come
// back. The two format maps cache the feature queries once per format.
std::map<VkImage, Twin> twins;
std::map<VkFormat, bool> compares_known, blittable_known;

bool twins_off() {
  // Twins are off only when NX_COMPARE_TWIN starts with '0'; unset or empty leaves them on.
  static const bool off = plat::env("NX_COMPARE_TWIN").value_or("").rfind('0', 0) == 0;
  return off;
}

VkFormatFeatureFlags optimal_features(VkFormat f) {
  VkFormatProperties p{};
  p_vkGetPhysicalDeviceFormatProperties(vk_physical(), f, &p);
  return p.optimalTilingFeatures;
}

bool compares(VkFormat f) {
  auto it = compares_known.find(f);
  if (it != compares_known.end()) return it->second;
  const bool depth = f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_X8_D24_UNORM_PACK32 || f == VK_FORMAT_D32_SFLOAT ||
                     f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT;
  // Depth formats the device can sample with optimal tiling can be compare-sampled as they are, so
  // they never get a twin.
  const bool yes = depth && (optimal_features(f) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT);
  compares_known.emplace(f, yes);
  return yes;
}

bool blittable(VkFormat f) {
  auto it = blittable_known.find(f);
  if (it != blittable_known.end()) return it->second;
  // Formats listed in kIntegers are refused outright. Any other format needs blit-source support
  // itself, and R32_SFLOAT needs blit-destination support, because refresh converts by blit.
  static constexpr int kIntegers[] = {13, 14, 20, 21, 41, 42, 68, 74, 75, 81, 82, 95, 96, 98, 99, 101, 102, 107, 108};
  const bool integer = std::find(std::begin(kIntegers), std::end(kIntegers), int(f)) != std::end(kIntegers);
  const bool yes = !integer && (optimal_features(f) & VK_FORMAT_FEATURE_BLIT_SRC_BIT) &&
                   (optimal_features(VK_FORMAT_R32_SFLOAT) & VK_FORMAT_FEATURE_BLIT_DST_BIT);
  blittable_known.emplace(f, yes);
  return yes;
}

void free_image(GpuImage& g) {
  VkDevice device = vk_device();
  if (g.image) p_vkDestroyImage(device, g.image, nullptr);
  if (g.memory) p_vkFreeMemory(device, g.memory, nullptr);
}

// views_going is called before any twin view is destroyed. Resetting to Twin{} clears every handle
// and puts copied_at back to ~0, so a twin made again starts with a refresh.
void destroy(Twin& t) {
  VkDevice device = vk_device();
  if (!t.views.empty()) views_going();
  for (auto& [type, view] : t.views)
    if (view) p_vkDestroyImageView(device, view, nullptr);
  free_image(t.depth_image);
  if (t.buffer) p_vkDestroyBuffer(device, t.buffer, nullptr);
  if (t.buffer_memory) p_vkFreeMemory(device, t.buffer_memory, nullptr);
  free_image(t.convert_image);
  t = Twin{};
}

// The new image copies the colour image's extent, levels and layers. compare_twin_ready and
// compare_twin_view compare these fields later to notice a resized image.
bool make_image(const GpuImage& colour, GpuImage& g, VkFormat format, VkImageUsageFlags usage) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {colour.width, colour.height, 1};
  info.mipLevels = colour.levels;
  info.arrayLayers = colour.layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!make_device_image(info, g)) return false;
  g.format = format;
  g.width = colour.width;
  g.height = colour.height;
  g.levels = colour.levels;
  g.layers = colour.layers;
  return true;
}

bool make_twin(Twin& t, const GpuImage& colour) {
  if (!make_image(colour, t.depth_image, VK_FORMAT_D32_SFLOAT,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT))
    return false;
  t.depth_image.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
  // An R32_SFLOAT colour image is copied directly, so only other formats need the intermediate
  // image.
  if (colour.format != VK_FORMAT_R32_SFLOAT &&
      !make_image(colour, t.convert_image, VK_FORMAT_R32_SFLOAT,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    return false;
  // The size must equal the sum of refresh's per-level offsets. For a 256x128 image with 2 levels
  // and 1 layer: 256*128*4 + 128*64*4 = 163840 bytes.
  u64 size = 0;
  for (u32 l = 0; l < colour.levels; ++l)
    size += u64(std::max(colour.width >> l, 1u)) * std::max(colour.height >> l, 1u) * colour.layers * 4;
  // On any failure here the caller destroys the partly made twin.
  if (!make_device_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, t.buffer, t.buffer_memory))
    return false;
  log("nvn/vk: depth-compare twin for a %ux%u x%u colour image, Vulkan format %d (no depth comparison on it)",
      colour.width, colour.height, colour.layers, int(colour.format));
  return true;
}

VkImageMemoryBarrier image_barrier(VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                                   VkAccessFlags src, VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  return b;
}

// The colour image's first channel into the twin's depth, level by level.
void refresh(VkCommandBuffer cb, Twin& t, GpuImage& colour) {
  // The depth twin starts from UNDEFINED because every texel is overwritten below. The colour
  // image moves to GENERAL, the layout the blit or copy reads from.
  const VkImageMemoryBarrier first[2] = {
      // A never-written image has nothing to keep.
      image_barrier(colour.image, VK_IMAGE_ASPECT_COLOR_BIT, colour.layout, VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
      image_barrier(t.depth_image.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT)};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 2, first);
  // The caller's tracked layout is updated so its next barrier starts from GENERAL.
  colour.layout = VK_IMAGE_LAYOUT_GENERAL;
  VkImage source = colour.image;
  VkImageLayout source_layout = VK_IMAGE_LAYOUT_GENERAL;
  // A nearest blit of each level into R32_SFLOAT converts the format. It keeps the first channel
  // as a 32-bit float, in the 4-byte-per-texel layout the depth copy needs.
  if (t.convert_image.image) {
    const VkImageMemoryBarrier to_dst =
        image_barrier(t.convert_image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &to_dst);
    std::vector<VkImageBlit> blits(colour.levels);
    for (u32 l = 0; l < colour.levels; ++l) {
      const s32 w = s32(std::max(colour.width >> l, 1u)), h = s32(std::max(colour.height >> l, 1u));
      VkImageBlit& b = blits[l];
      b = {};
      b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, colour.layers};
      b.dstSubresource = b.srcSubresource;
      b.srcOffsets[1] = {w, h, 1};
      b.dstOffsets[1] = {w, h, 1};
    }
    p_vkCmdBlitImage(cb, colour.image, VK_IMAGE_LAYOUT_GENERAL, t.convert_image.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, u32(blits.size()), blits.data(), VK_FILTER_NEAREST);
    const VkImageMemoryBarrier to_src = image_barrier(
        t.convert_image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &to_src);
    source = t.convert_image.image;
    source_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  }
  // Regions are packed back to back, one per level covering all layers, at 4 bytes per texel. The
  // same regions are reused for the upload into the depth image with only the aspect changed.
  std::vector<VkBufferImageCopy> regions(colour.levels);
  u64 offset = 0;
  for (u32 l = 0; l < colour.levels; ++l) {
    const u32 w = std::max(colour.width >> l, 1u), h = std::max(colour.height >> l, 1u);
    VkBufferImageCopy& r = regions[l];
    r = {};
    r.bufferOffset = offset;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, colour.layers};
    r.imageExtent = {w, h, 1};
    offset += u64(w) * h * colour.layers * 4;
  }
  p_vkCmdCopyImageToBuffer(cb, source, source_layout, t.buffer, u32(regions.size()), regions.data());
  // This barrier makes the image-to-buffer write visible before the buffer is read into the depth
  // image.
  VkBufferMemoryBarrier bb{};
  bb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  bb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  bb.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  bb.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  bb.buffer = t.buffer;
  bb.size = VK_WHOLE_SIZE;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 1, &bb, 0,
                         nullptr);
  // D32_SFLOAT's depth aspect takes 4-byte floats from a buffer, so the first-channel floats land
  // unchanged as depth values.
  for (VkBufferImageCopy& r : regions) r.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  p_vkCmdCopyBufferToImage(cb, t.buffer, t.depth_image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           u32(regions.size()), regions.data());
  const VkImageMemoryBarrier done =
      image_barrier(t.depth_image.image, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &done);
  t.depth_image.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  // Records the state that compare_twin_ready and compare_twin_view compare against.
  t.copied_at = colour.rendered ? colour.pass_serial : 0;
}

// Only 2D and 2D-array views are offered, since the twin is made as a 2D image.
bool no_twin_view(VkImageViewType type) {
  return type != VK_IMAGE_VIEW_TYPE_2D && type != VK_IMAGE_VIEW_TYPE_2D_ARRAY;
}

}  // namespace

bool compare_twin_wanted(const GpuImage& image) {
  // Only colour images of depth 1 qualify. An R32_SFLOAT image needs no blit; any other format
  // must pass blittable.
  if (twins_off() || image.aspect != VK_IMAGE_ASPECT_COLOR_BIT || image.depth > 1) return false;
  if (compares(image.format)) return false;
  if (image.format == VK_FORMAT_R32_SFLOAT) return true;
  return blittable(image.format);
}

bool compare_twin_ready(const GpuImage& image) {
  auto it = twins.find(image.image);
  if (it == twins.end()) return false;
  const Twin& t = it->second;
  // Ready means the twin exists, matches the image's size, levels and layers, and was refreshed at
  // the current pass serial (or at 0 when the image was never rendered).
  return t.depth_image.image && t.depth_image.width == image.width && t.depth_image.height == image.height &&
         t.depth_image.levels == image.levels && t.depth_image.layers == image.layers &&
         t.copied_at == (image.rendered ? image.pass_serial : 0);
}

VkImageView compare_twin_view(VkCommandBuffer cb, GpuImage& image, VkImageViewType type) {
  // The twin is a plain 2D image: no cube or 1D view of it is valid.
  if (no_twin_view(type) || !image.image) return VK_NULL_HANDLE;
  // operator[] makes an empty entry on first use. After a failed make_twin the emptied entry
  // stays, and the next call tries again.
  Twin& t = twins[image.image];
  if (t.depth_image.image && (t.depth_image.width != image.width || t.depth_image.height != image.height ||
                              t.depth_image.levels != image.levels || t.depth_image.layers != image.layers))
    destroy(t);
  if (!t.depth_image.image && !make_twin(t, image)) {
    destroy(t);
    return VK_NULL_HANDLE;
  }
  // For example, after the pass with serial 7 renders the image, a copied_at of 5 differs from 7
  // and a refresh is recorded. A second request in the same state finds 7 and records nothing.
  if (t.copied_at != (image.rendered ? image.pass_serial : 0)) refresh(cb, t, image);
  auto it = t.views.find(type);
  if (it != t.views.end()) return it->second;
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = t.depth_image.image;
  info.viewType = type;
  info.format = VK_FORMAT_D32_SFLOAT;
  // A 2D view shows only layer 0, while a 2D-array view shows all layers; either covers every
  // level.
  info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, image.levels, 0,
                           type == VK_IMAGE_VIEW_TYPE_2D ? 1 : image.layers};
  VkImageView view = VK_NULL_HANDLE;
  // A failed creation is cached as null too, so later requests for that view type return null
  // without trying again.
  if (p_vkCreateImageView(vk_device(), &info, nullptr, &view) != VK_SUCCESS) view = VK_NULL_HANDLE;
  t.views[type] = view;
  return view;
}

void forget_compare_twin(const GpuImage& image) {
  auto it = twins.find(image.image);
  if (it == twins.end()) return;
  destroy(it->second);
  twins.erase(it);
}

}  // namespace nx::nvn
