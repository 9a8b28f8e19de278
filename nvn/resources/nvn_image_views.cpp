/*
 * Makes and caches image views: sampled views (through a 256-slot hit table in front of a map),
 * storage views and single-subresource attachment views, plus the placeholder images used when a
 * texture has no usable image. sampled_view resolves the texture to an image, picks its layout and
 * swizzle, then asks view_of, which returns the image's own view for a full identity request and
 * otherwise looks up or creates one keyed by image, type, swizzle, range and format.
 * forget_image_views must run before an image is destroyed so that no cached view, hit slot or
 * framebuffer still names it.
 */
#include "nvn/resources/nvn_image_views.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "nvn/device/nvn_renderpass.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/resources/compare_twin.h"
#include "nvn/resources/device_image.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/texture_bc.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

// Starts at 1, so a memo still holding generation 0 cannot match.
std::atomic<u64> g_view_generation{1};

using SampledKey = std::tuple<VkImage, VkImageViewType, u32, u64, u64>;
using AttachmentKey = std::tuple<VkImage, u32, u32, VkFormat>;

// One slot of a direct-mapped cache: a hash collision simply overwrites the slot, and the map
// stays the source of truth.
struct ViewHit {
  VkImage image = VK_NULL_HANDLE;
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_1D;
  u32 swizzle = 0;
  u64 range = 0;
  u64 format = 0;
  VkImageView view = VK_NULL_HANDLE;
};

std::map<SampledKey, VkImageView> g_sampled_views;
ViewHit g_view_hits[256];
std::map<AttachmentKey, VkImageView> g_attachment_views;
u64 g_dummy_no_image = 0;
u64 g_dummy_incompatible = 0;

bool view_nvn_sizes() {
  static const bool on = plat::env_flag("NX_VIEW_NVN_SIZES");
  return on;
}
bool view_full_usage() {
  static const bool on = plat::env_flag("NX_VIEW_FULL_USAGE");
  return on;
}
bool pool_swizzle_any() {
  static const bool on = plat::env_flag("NX_POOL_SWIZZLE_ANY");
  return on;
}
bool r11g11b10_raw() {
  static const bool on = plat::env_flag("NX_R11G11B10_RAW");
  return on;
}

// Caches, per format, whether optimal tiling supports storage images, so the physical device is
// queried once per format.
bool format_storage(VkFormat format) {
  static std::map<VkFormat, bool> known;
  auto it = known.find(format);
  if (it != known.end()) return it->second;
  VkFormatProperties props{};
  p_vkGetPhysicalDeviceFormatProperties(vk_physical(), format, &props);
  const bool storage = props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  known.emplace(format, storage);
  return storage;
}

// A view of a storage image in a format without storage support must not claim the
// image's storage usage.
void narrow_view_usage(const GpuImage& image, VkFormat format, VkImageUsageFlags usage,
                       VkImageViewCreateInfo& info, VkImageViewUsageCreateInfo& usage_info) {
  // Nothing to narrow when the view keeps the image's format, the image has no storage usage,
  // NX_VIEW_FULL_USAGE is set or the format supports storage.
  if (view_full_usage() || format == image.format || !image.storage) return;
  if (format_storage(format)) return;
  usage_info = {};
  usage_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
  usage_info.usage = usage;
  // Chains the usage struct in front of any existing pNext; the caller's struct must live until
  // the view is created.
  usage_info.pNext = info.pNext;
  info.pNext = &usage_info;
}

// Selector codes 0 to 5 are ZERO, ONE, R, G, B and A; any other value keeps the identity.
VkComponentSwizzle component(u32 select) {
  switch (select) {
    case 0: return VK_COMPONENT_SWIZZLE_ZERO;
    case 1: return VK_COMPONENT_SWIZZLE_ONE;
    case 2: return VK_COMPONENT_SWIZZLE_R;
    case 3: return VK_COMPONENT_SWIZZLE_G;
    case 4: return VK_COMPONENT_SWIZZLE_B;
    case 5: return VK_COMPONENT_SWIZZLE_A;
    default: return VK_COMPONENT_SWIZZLE_IDENTITY;
  }
}

VkImageAspectFlags view_aspect(const GpuImage& image) {
  const VkImageAspectFlags depth_stencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  // A depth-stencil image is viewed through depth alone, since a sampled view may select only one
  // of the two aspects.
  return image.aspect == depth_stencil ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : image.aspect;
}

bool is_1d(VkImageViewType t) { return t == VK_IMAGE_VIEW_TYPE_1D || t == VK_IMAGE_VIEW_TYPE_1D_ARRAY; }
bool is_cube(VkImageViewType t) { return t == VK_IMAGE_VIEW_TYPE_CUBE || t == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; }

VkImageView view_of(GpuImage& image, VkImageViewType type, const ViewInfo& info) {
  VkComponentSwizzle comp[4];
  // Alpha-only images keep their own swizzle, whatever the request asks for.
  if (!info.swizzle || image.alpha_only) {
    for (int i = 0; i < 4; ++i) comp[i] = image.swizzle[i];
  } else {
    for (int i = 0; i < 4; ++i) comp[i] = component((info.swizzle >> (8 * i)) & 0xff);
  }
  const u32 base_level = std::min(info.base_level, image.levels - 1);
  // A count of 0 or past the end means the rest of the chain: 10 levels, base 3, count 0 gives 7.
  const u32 level_count =
      info.level_count == 0 || info.level_count > image.levels - base_level ? image.levels - base_level
                                                                            : info.level_count;
  const u32 base_layer = std::min(info.base_layer, image.layers - 1);
  const VkFormat format = view_format(image, info.format);

  bool identity = true;
  for (int i = 0; i < 4; ++i)
    identity &= comp[i] == VK_COMPONENT_SWIZZLE_IDENTITY || comp[i] == VkComponentSwizzle(VK_COMPONENT_SWIZZLE_R + i);
  // A full, identity request in the image's own type and format needs no extra view.
  if (type == image.view_type && identity && base_level == 0 && base_layer == 0 && level_count == image.levels &&
      (info.layer_count == 0 || info.layer_count == image.layers) && format == image.format && image.view)
    return image.view;

  const u32 swizzle = u32(comp[0]) | u32(comp[1]) << 8 | u32(comp[2]) << 16 | u32(comp[3]) << 24;
  // Each field takes 16 bits; layer_count is the raw request, so 0 and an explicit full count key
  // separately.
  const u64 range = u64(base_level) | u64(level_count) << 16 | u64(base_layer) << 32 | u64(info.layer_count) << 48;
  u32 h = u32(reinterpret_cast<u64>(image.image) >> 4) ^ u32(format) ^ (u32(type) << 5) ^ swizzle ^
          (31u * (base_level | level_count << 16));
  // Folds the hash to 8 bits to pick one of the 256 slots.
  ViewHit& hit = g_view_hits[(h ^ (h >> 8)) & 255];
  if (hit.view && hit.image == image.image && hit.type == type && hit.swizzle == swizzle && hit.range == range &&
      hit.format == u64(format))
    return hit.view;
  const SampledKey key{image.image, type, swizzle, range, u64(format)};
  // A null entry from an earlier failed creation falls through and is tried again.
  if (auto it = g_sampled_views.find(key); it != g_sampled_views.end() && it->second) {
    hit = {image.image, type, swizzle, range, u64(format), it->second};
    return it->second;
  }

  u32 layer_count = info.layer_count == 0 || info.layer_count > image.layers - base_layer ? image.layers - base_layer
                                                                                         : info.layer_count;
  // Single views take one layer and a cube six; a cube array is rounded down to whole cubes, so 14
  // layers gives 12.
  if (type == VK_IMAGE_VIEW_TYPE_1D || type == VK_IMAGE_VIEW_TYPE_2D)
    layer_count = 1;
  else if (type == VK_IMAGE_VIEW_TYPE_CUBE)
    layer_count = 6;
  else if (type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)
    layer_count = layer_count / 6 * 6;
  const VkImageViewType own = image.view_type;
  bool fits;
  if (is_1d(type))
    fits = is_1d(own);
  else if (type == VK_IMAGE_VIEW_TYPE_3D)
    fits = own == VK_IMAGE_VIEW_TYPE_3D;
  else if (is_cube(type))
    fits = is_cube(own) && image.layers - base_layer >= 6 && layer_count >= 6;
  else
    fits = !is_1d(own) && own != VK_IMAGE_VIEW_TYPE_3D;
  // Null tells sampled_view to sample a placeholder instead.
  if (!fits) return VK_NULL_HANDLE;

  VkImageViewCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  ci.image = image.image;
  ci.viewType = type;
  ci.format = format;
  ci.components = {comp[0], comp[1], comp[2], comp[3]};
  ci.subresourceRange = {view_aspect(image), base_level, level_count, base_layer, layer_count};
  VkImageViewUsageCreateInfo usage{};
  narrow_view_usage(image, format, VK_IMAGE_USAGE_SAMPLED_BIT, ci, usage);
  VkImageView view = VK_NULL_HANDLE;
  const VkResult r = p_vkCreateImageView(vk_device(), &ci, nullptr, &view);
  if (r == VK_ERROR_DEVICE_LOST) gpu_hung("vkCreateImageView");
  // On failure the image's own view is cached under this key, so later calls reuse it instead of
  // retrying.
  if (r != VK_SUCCESS) view = image.view;
  g_sampled_views[key] = view;
  if (!view) return VK_NULL_HANDLE;
  hit = {image.image, type, swizzle, range, u64(format), view};
  return view;
}

}  // namespace

// Builds a 1 x 1 x 1 image with one level and d.layers layers, using the format, aspect and layer
// count the caller set in `d`, plus its view of `type`.
bool make_placeholder(GpuImage& d, VkImageViewType type, VkImageUsageFlags usage) {
  VkDevice device = vk_device();
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = type == VK_IMAGE_VIEW_TYPE_3D ? VK_IMAGE_TYPE_3D : is_1d(type) ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
  info.format = d.format;
  info.extent = {1, 1, 1};
  info.mipLevels = 1;
  info.arrayLayers = d.layers;
  if (is_cube(type)) info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (!make_device_image(info, d)) return false;
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = d.image;
  view.viewType = type;
  view.format = d.format;
  view.subresourceRange = {d.aspect, 0, 1, 0, d.layers};
  p_vkCreateImageView(device, &view, nullptr, &d.view);
  return true;
}

namespace {

// Storage placeholders, one per view type, of that view type, living until exit.
std::map<VkImageViewType, GpuImage>& storage_dummies() {
  // Allocated and never freed, so the map outlives static destruction at exit.
  static auto* map = new std::map<VkImageViewType, GpuImage>;
  return *map;
}

VkImageView storage_dummy(VkCommandBuffer cb, VkImageViewType type) {
  GpuImage& d = storage_dummies()[type];
  if (!d.image) {
    d.format = VK_FORMAT_R32_UINT;
    d.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    d.layers = is_cube(type) ? 6 : 1;
    d.view_type = type;
    if (!make_placeholder(d, type, VK_IMAGE_USAGE_STORAGE_BIT)) return VK_NULL_HANDLE;
  }
  // Recorded on every call; transition adds a barrier only when the tracked layout is not already
  // GENERAL.
  transition(cb, d, VK_IMAGE_LAYOUT_GENERAL);
  return d.view;
}

void forget(std::map<SampledKey, VkImageView>& views, const GpuImage& image) {
  // The smallest values of the other key fields make lower_bound land on this image's first entry,
  // and the loop erases every entry for it.
  auto it = views.lower_bound(SampledKey{image.image, VkImageViewType(0), 0, 0, 0});
  while (it != views.end() && std::get<0>(it->first) == image.image) {
    // The image's own view belongs to the image and is not destroyed here.
    if (it->second && it->second != image.view) p_vkDestroyImageView(vk_device(), it->second, nullptr);
    it = views.erase(it);
  }
}

}  // namespace

VkFormat view_format(const GpuImage& image, u32 v) {
  static std::set<std::pair<u32, u32>> not_mutable;
  static std::set<std::pair<u32, u32>> logged;
  u32 bc = 0;
  // Block-compressed formats are decided by bc_view_format before any other rule.
  if (bc_view_format(image.nvn_format, image.format, v, bc)) return VkFormat(bc);
  // A request of 0 or of the image's own format, an alpha-only image or a non-colour aspect keeps
  // the image's format.
  if (v == 0 || v == image.nvn_format || image.alpha_only || image.aspect != VK_IMAGE_ASPECT_COLOR_BIT)
    return image.format;
  const VkFormat f = VkFormat(vk_format(v));
  u32 vw = 1, vh = 1, vb = 4, iw = 1, ih = 1, ib = 4;
  format_block(v, vw, vh, vb);
  format_block(image.nvn_format, iw, ih, ib);
  // Vulkan block sizes replace the NVN ones when both formats have them, unless NX_VIEW_NVN_SIZES
  // is set.
  if (!view_nvn_sizes() && vk_block_bytes(f) && vk_block_bytes(image.format)) {
    vb = vk_block_bytes(f);
    ib = vk_block_bytes(image.format);
  }
  // Reinterpreting is allowed only for a colour format with the same block width, height and
  // bytes.
  const bool compatible = f != VK_FORMAT_UNDEFINED && format_aspect(v) == 0 && vw == iw && vh == ih && vb == ib;
  if (compatible && f != image.format && !image.mutable_format) {
    // Logs each (image format, view format) pair once.
    if (not_mutable.insert({image.nvn_format, v}).second)
      log("nvn/vk: texture format %#x viewed as %#x, but the image is not mutable: its own format", image.nvn_format,
          v);
    return image.format;
  }
  // Each pair is logged once, and only while the set has at most 40 pairs.
  if (logged.insert({image.nvn_format, v}).second && logged.size() <= 40)
    log("nvn/vk: texture format %#x viewed as %#x%s", image.nvn_format, v, compatible ? "" : " (not compatible: ignored)");
  return compatible ? f : image.format;
}

VkImageView sampled_view(VkCommandBuffer cb, u64 texture, const ImageShape& shape, const ViewInfo* info,
                         VkImageLayout* layout) {
  return sampled_view(cb, texture, get<Texture>(texture), shape, info, layout, nullptr);
}

namespace {

// The texture's four swizzle selectors, each at most 5, one a byte from the lowest: all
// four at once (a byte of 6 or more has its top bit set by the sum or by itself).
u32 clamped_swizzle(const u8 (&selectors)[4]) {
  static_assert(std::endian::native == std::endian::little);
  u32 w;
  std::memcpy(&w, selectors, 4);
  // Per byte, (b & 0x7f) + 0x7a reaches 0x80 exactly when the low seven bits are 6 or more, and
  // OR-ing in w catches bytes already at 0x80 or above. The sum is at most 0xf9, so nothing
  // carries into the next byte: a selector of 9 becomes 0x83 and is flagged, while 5 gives 0x7f
  // and is kept.
  const u32 big = (((w & 0x7f7f7f7fu) + 0x7a7a7a7au) | w) & 0x80808080u;
  const u32 mask = (big >> 7) * 0xffu;
  // Flagged bytes become 5, which component() reads as alpha.
  return (w & ~mask) | (0x05050505u & mask);
}

}  // namespace

VkImageView sampled_view(VkCommandBuffer cb, u64 texture, Texture* t, const ImageShape& shape, const ViewInfo* info,
                         VkImageLayout* layout, SampledMemo* memo) {
  *layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (!t) t = get<Texture>(texture);
  GpuImage* image = t ? image_of(*t, texture) : nullptr;
  GpuImage* alias = latest_overlapping_shadow_image(texture, image);
  // image_of gives the same image again here: its contents are made current for it.
  image = !t ? nullptr : alias != image ? alias : image ? ensure_contents(cb, *t, *image) : nullptr;
  if (!image) {
    // Logs at the first dummy and then once per 100000.
    if (g_dummy_no_image++ % 100000 == 0)
      log("nvn/vk: dummy sampled: %llu with no image, %llu with an incompatible view",
          (unsigned long long)g_dummy_no_image, (unsigned long long)g_dummy_incompatible);
    return dummy_view(cb, shape);
  }
  // A depth compare sample uses the compare twin when one is wanted and can be made.
  if (shape.depth == 1 && compare_twin_wanted(*image))
    if (VkImageView twin = compare_twin_view(cb, *image, view_type(shape))) return twin;
  *layout = image->rendered ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  transition(cb, *image, *layout);
  ViewInfo request = info ? *info : ViewInfo{};
  if (!request.swizzle && !image->alpha_only) {
    const u32 pool = t->view_swizzle.load(std::memory_order_relaxed);
    // The pool's swizzle is used when there is no view info, or for any request under
    // NX_POOL_SWIZZLE_ANY; otherwise the texture's own selectors, clamped.
    if (pool && (!info || pool_swizzle_any())) {
      request.swizzle = pool;
    } else {
      request.swizzle = clamped_swizzle(t->swizzle);
    }
  }
  if (!r11g11b10_raw() && !image->alpha_only && (image->nvn_format == 63 || request.format == 63)) {
    // With no swizzle the default word is R, G, B, A in component() codes. Every A selector (5)
    // becomes ONE (1), so R, G, B, A turns into R, G, B, ONE.
    u32 word = request.swizzle ? request.swizzle : 0x05040302;
    u32 fixed = 0;
    for (int i = 0; i < 4; ++i) {
      u32 sel = (word >> (8 * i)) & 0xff;
      fixed |= (sel == 5 ? 1u : sel) << (8 * i);
    }
    request.swizzle = fixed;
  }
  const VkImageViewType type = view_type(shape);
  const u64 generation = view_generation();
  // The memo is reused only when the generation is unchanged and the image, type and request bytes
  // all match; views_going bumps the generation and so stales every memo.
  if (memo && memo->view && memo->generation == generation && memo->image == image && memo->type == type &&
      std::memcmp(&memo->request, &request, sizeof request) == 0)
    return memo->view;
  if (VkImageView view = view_of(*image, type, request)) {
    if (memo) *memo = {generation, image, request, type, view};
    return view;
  }
  *layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (g_dummy_incompatible++ % 1000 == 0)
    log("nvn/vk: texture %llx (%ux%u x%u, view type %d) sampled as view type %d: dummy", (unsigned long long)texture,
        image->width, image->height, image->layers, int(image->view_type), int(type));
  return dummy_view(cb, shape);
}

VkImageView storage_view(VkCommandBuffer cb, u64 texture, const ImageShape& shape, const ViewInfo* info) {
  if (texture) {
    GpuImage* image = ensure_contents(cb, texture);
    // Only images made with storage usage get a storage view; anything else gets the storage
    // placeholder.
    if (image && image->storage) {
      transition(cb, *image, VK_IMAGE_LAYOUT_GENERAL);
      // Marks the image so later sampling reads it in GENERAL.
      image->rendered = 1;
      ViewInfo request = info ? *info : ViewInfo{};
      // One level and an identity swizzle, as storage views require.
      request.level_count = 1;
      request.swizzle = 0;
      if (VkImageView view = view_of(*image, view_type(shape), request)) return view;
    }
  }
  return storage_dummy(cb, view_type(shape));
}

VkImageView attachment_view(GpuImage& image, u32 level, u32 layer, VkFormat format) {
  level = std::min(level, image.levels - 1);
  // For a 3D image the layer bound is the depth at that level, never below 1: a depth of 32 at
  // level 3 allows layers 0 to 3.
  const u32 limit = image.view_type == VK_IMAGE_VIEW_TYPE_3D ? std::max(image.depth >> level, 1u) : image.layers;
  layer = std::min(layer, limit - 1);
  if (!format) format = image.format;
  // A single-level, single-layer 2D image in its own format is attached through its own view.
  if (level == 0 && layer == 0 && image.levels == 1 && image.layers == 1 && image.view_type == VK_IMAGE_VIEW_TYPE_2D &&
      format == image.format)
    return image.view;
  const AttachmentKey key{image.image, level, layer, format};
  auto it = g_attachment_views.find(key);
  if (it != g_attachment_views.end()) return it->second;
  VkImageViewCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  ci.image = image.image;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = format;
  ci.subresourceRange = {image.aspect, level, 1, layer, 1};
  VkImageViewUsageCreateInfo usage{};
  narrow_view_usage(image, format,
                    image.aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                                                              : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    ci, usage);
  VkImageView view = VK_NULL_HANDLE;
  const VkResult r = p_vkCreateImageView(vk_device(), &ci, nullptr, &view);
  if (r == VK_ERROR_DEVICE_LOST) gpu_hung("vkCreateImageView");
  // A failed creation falls back to the image's own view and is cached, so it is not retried.
  if (r != VK_SUCCESS) view = image.view;
  g_attachment_views[key] = view;
  return view;
}

u64 view_generation() { return g_view_generation.load(std::memory_order_acquire); }
void views_going() { g_view_generation.fetch_add(1, std::memory_order_acq_rel); }

void forget_image_views(const GpuImage& image) {
  if (!image.image) return;
  forget(g_sampled_views, image);
  for (ViewHit& hit : g_view_hits)
    if (hit.image == image.image) hit = {};
  auto it = g_attachment_views.lower_bound(AttachmentKey{image.image, 0, 0, VkFormat(0)});
  while (it != g_attachment_views.end() && std::get<0>(it->first) == image.image) {
    // Framebuffers that use the view are dropped before the view itself is destroyed.
    forget_framebuffers(it->second);
    if (it->second && it->second != image.view) p_vkDestroyImageView(vk_device(), it->second, nullptr);
    it = g_attachment_views.erase(it);
  }
}

}  // namespace nx::nvn
