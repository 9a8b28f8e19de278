/*
 * Gives each texture a Vulkan image on first use through image_of. The slow path tries three
 * sources in order. First comes an image another live texture over the same StorageKey holds,
 * tracked weakly in g_live_images. Next comes a released render target from the reuse cache. Last,
 * make_image derives size, layers, levels, view type, usage and flags from the texture, with
 * memory placed by place_image_memory. render_scale_for picks the render scale of scene-sized
 * targets, and transition tracks each image's layout in GpuImage::layout.
 * latest_overlapping_shadow_image can swap a shadow texture's image for a newer rendered one
 * overlapping its pool storage.
 */
#include "nvn/resources/nvn_image.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "game/uw_host_width.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/resources/image_1d.h"
#include "nvn/resources/nvn_image_placement.h"
#include "nvn/resources/texture_bc.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "services/display_settings.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ImageRef = std::shared_ptr<GpuImage>;

// Every entry made for a texture with storage; an expired one fails to lock and is
// swept out as the map grows, so textures made and dropped by the thousand leave no
// trail.
std::map<StorageKey, std::weak_ptr<GpuImage>> g_live_images;
// Map size that triggers the next sweep of expired entries.
size_t g_live_sweep_at = 1024;

constexpr u32 kAlphaOnlySwizzle = 0x02010101;  // (ONE, ONE, ONE, R)
constexpr u32 kTargetCube = 8, kTargetCubeArray = 9;

bool no_share() {
  static const bool on = plat::env_flag("NX_NO_IMAGE_SHARE");
  return on;
}
bool share_no_pool_swizzle() {
  static const bool on = plat::env_flag("NX_SHARE_NO_POOL_SWIZZLE");
  return on;
}
// In line where asked: image_of and the shadow check ask them several times a draw.
[[gnu::always_inline]] inline bool refresh_scaled_rt() {
  static const bool on = plat::env_flag("NX_REFRESH_SCALED_RT");
  return on;
}
[[gnu::always_inline]] inline bool shadow_alias() {
  static const bool on = plat::env_flag("NX_SHADOW_OVERLAP_ALIAS");
  return on;
}
[[gnu::always_inline]] inline bool trace_shadow_cross() {
  static const bool on = plat::env_flag("NX_TRACE_SHADOW_OVERLAP_CROSS");
  return on;
}

// Format 1 with the alpha-only pool swizzle. Such a texture gets an RGBA8 image that is never
// mutable-format and is not shared by default.
bool alpha_only_texture(const Texture& t) {
  return t.format == 1 && t.view_swizzle.load(std::memory_order_relaxed) == kAlphaOnlySwizzle;
}

bool compressible(const Texture& t) { return t.flags & 8; }

// Overwrites any entry for the key. After a sweep the threshold is twice the survivors, with a
// floor of 1024: for example, 1500 survivors set the next sweep at 3000.
void remember_live(const StorageKey& key, const ImageRef& image) {
  g_live_images[key] = image;
  if (g_live_images.size() < g_live_sweep_at) return;
  for (auto it = g_live_images.begin(); it != g_live_images.end();)
    it = it->second.expired() ? g_live_images.erase(it) : std::next(it);
  g_live_sweep_at = std::max<size_t>(1024, g_live_images.size() * 2);
}

// Hands the texture's image over to the grave: freed once no submission uses it and
// no other texture holds it.
void give_up(Texture& t) { bury_image(t.image.exchange(nullptr)); }

// Stamps the image with the pool, offset and storage size of this texture, which the shadow
// overlap walk compares. Clearing alloc_failed ends any backing off.
GpuImage* keep(Texture& t, ImageRef image) {
  t.alloc_failed = 0;
  image->pool = t.pool;
  image->offset = t.offset;
  image->storage_size = t.storage_size;
  GpuImage* raw = image.get();
  t.image.store(std::move(image));
  return raw;
}

// Guest selects 0 to 5 map to ZERO, ONE, R, G, B and A; any other value gives IDENTITY.
VkComponentSwizzle component(u8 select) {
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

bool format_storage_capable(VkFormat format) {
  VkFormatProperties props{};
  p_vkGetPhysicalDeviceFormatProperties(vk_physical(), format, &props);
  return props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
}

ImageRef make_image(u64 handle, Texture& t, float scale) {
  static std::set<std::pair<u32, u32>> logged_usage;
  static std::set<u32> logged_unsupported;
  static u64 created = 0;
  VkDevice device = vk_device();
  if (!device) return nullptr;
  auto image = std::make_shared<GpuImage>();
  GpuImage& g = *image;
  g.widened = t.widened;
  g.scale = scale;
  g.nvn_format = t.format;
  g.alpha_only = alpha_only_texture(t);

  u32 vk = bc_host_decode(t.format) ? bc_decoded_format(t.format) : vk_format(t.format);
  if (g.alpha_only) vk = VK_FORMAT_R8G8B8A8_UNORM;
  u32 kind = format_aspect(t.format);
  const u32 target = t.target;
  // Without native 1D images, targets 0 and 3 become 2D images one texel tall.
  const bool native_1d = vk_1d_images() && (target == 0 || target == 3);
  const bool cube = target == kTargetCube || target == kTargetCubeArray;
  g.guest_width = std::max(t.width, 1u);
  g.guest_height = (target == 0 || target == 3) && !native_1d ? 1 : std::max(t.height, 1u);
  // The guest size times the scale, rounded and at least 1: 1280 at 1.5 gives 1920. Widened
  // textures use uw_host_width instead.
  g.width = t.widened ? uw_host_width(t, scale) : u32(std::max(std::lround(scale * float(g.guest_width)), 1L));
  g.height = u32(std::max(std::lround(scale * float(g.guest_height)), 1L));
  // A target-3 array takes its layers from depth when that is 2 or more, otherwise from height.
  if (target == 3 && !native_1d) {
    g.layers = t.depth >= 2 ? t.depth : std::max(t.height, 1u);
  } else if (target == 2) {
    g.depth = std::max(t.depth, 1u);
  } else {
    const bool arrayed = target == 3 || target == 4 || target == 6 || target == 9;
    g.layers = arrayed || cube ? std::max(t.depth, 1u) : 1;
    // Cube targets get at least 6 layers, so a cube of depth 1 gets 6.
    if (cube && g.layers <= 5) g.layers = 6;
  }
  const u32 largest = std::max({g.width, g.height, g.depth});
  // Levels are capped at a full chain for the largest side: 1920x1080 allows floor(log2 1920)+1 =
  // 11.
  g.levels = std::min(std::max(t.levels, 1u), u32(std::floor(std::log2(double(largest)))) + 1);
  if (target == 2)
    g.view_type = VK_IMAGE_VIEW_TYPE_3D;
  else if (target == kTargetCube)
    g.view_type = VK_IMAGE_VIEW_TYPE_CUBE;
  else if (target == kTargetCubeArray)
    g.view_type = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  else if (native_1d)
    g.view_type = target == 0 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
  else if (target == 3 || target == 4 || target == 6)
    g.view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  else
    g.view_type = VK_IMAGE_VIEW_TYPE_2D;

  // An unknown format is logged and made as RGBA8 colour, so the texture still gets an image.
  if (vk == VK_FORMAT_UNDEFINED) {
    log("nvn/vk: texture %llx has format %#x with no Vulkan equivalent", (unsigned long long)handle, t.format);
    vk = VK_FORMAT_R8G8B8A8_UNORM;
    kind = 0;
  }
  g.format = VkFormat(vk);
  g.aspect = kind == 0 ? VK_IMAGE_ASPECT_COLOR_BIT
             : kind == 1 ? VK_IMAGE_ASPECT_DEPTH_BIT
             : kind == 2 ? VK_IMAGE_ASPECT_STENCIL_BIT
                         : VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  const bool colour = kind == 0;
  u32 bw = 1, bh = 1, bytes = 4;
  format_block(t.format, bw, bh, bytes);
  // A block larger than 1x1 means a compressed format, which gets neither attachment nor storage
  // usage.
  const bool compressed = bw >= 2 || bh >= 2;

  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = target == 2 ? VK_IMAGE_TYPE_3D : native_1d ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
  info.format = g.format;
  info.extent = {g.width, native_1d ? 1 : g.height, g.depth};
  info.mipLevels = g.levels;
  info.arrayLayers = g.layers;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (!compressed)
    info.usage |= colour ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

  VkImageFormatListCreateInfo list{};
  VkFormat list_formats[2] = {};
  // Depth, stencil and alpha-only images are made without MUTABLE_FORMAT. With ubwc_flags, RGBA8
  // and BGRA8 stay mutable but list only their UNORM and SRGB pair, while other colour formats
  // stay mutable only when compressed. Without ubwc_flags, colour images keep the default of
  // mutable.
  if (!colour || g.alpha_only) {
    g.mutable_format = 0;
  } else if (ubwc_flags()) {
    if (vk == VK_FORMAT_R8G8B8A8_UNORM || vk == VK_FORMAT_R8G8B8A8_SRGB) {
      list_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
      list_formats[1] = VK_FORMAT_R8G8B8A8_SRGB;
    } else if (vk == VK_FORMAT_B8G8R8A8_UNORM || vk == VK_FORMAT_B8G8R8A8_SRGB) {
      list_formats[0] = VK_FORMAT_B8G8R8A8_UNORM;
      list_formats[1] = VK_FORMAT_B8G8R8A8_SRGB;
    }
    if (list_formats[0]) {
      list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
      list.viewFormatCount = 2;
      list.pViewFormats = list_formats;
      info.pNext = &list;
    } else {
      g.mutable_format = compressed;
    }
  }
  if (cube) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  if (target == 2) info.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  if (g.mutable_format) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Storage usage is asked for only on uncompressed colour formats whose optimal tiling supports
  // storage images.
  if (colour && !compressed && format_storage_capable(g.format)) {
    g.storage = 1;
    info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  }

  // image_supported may drop storage, then attachment usages. If nothing works, the texture gets
  // no image, logged once per format.
  const VkImageUsageFlags usage = image_supported(info);
  if (!usage) {
    if (logged_unsupported.insert(t.format).second)
      log("nvn/vk: format %#x (Vulkan %d) %ux%ux%u, %u levels, %u layers, type %d, flags %#x: not supported by this "
          "GPU, texture left without an image",
          t.format, int(vk), info.extent.width, info.extent.height, info.extent.depth, g.levels, g.layers,
          int(info.imageType), info.flags);
    return nullptr;
  }
  // Reduced usage is logged once per format and usage pair.
  if (usage != info.usage) {
    if (logged_usage.insert({t.format, usage}).second)
      log("nvn/vk: format %#x (Vulkan %d): usage %#x not supported, made with %#x", t.format, int(vk), info.usage,
          usage);
    info.usage = usage;
  }
  // A storage view of an image made without storage usage is not valid.
  if (!(usage & VK_IMAGE_USAGE_STORAGE_BIT)) g.storage = 0;

  VkResult r = p_vkCreateImage(device, &info, nullptr, &g.image);
  vk_failed(r, "vkCreateImage");
  if (r != VK_SUCCESS) {
    g.image = VK_NULL_HANDLE;
    return nullptr;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(device, g.image, &req);
  // place_image_memory allocates g.memory and sets shared_memory; statistics count the memory only
  // after it succeeds.
  if (!place_image_memory(g, req, t)) return nullptr;
  g.memory_size = req.size;
  gpu_image_memory_allocated(g.memory_size, g.shared_memory);
  // A failed bind undoes the memory, its statistics and then the image.
  r = p_vkBindImageMemory(device, g.image, g.memory, 0);
  vk_failed(r, "vkBindImageMemory");
  if (r != VK_SUCCESS) {
    p_vkFreeMemory(device, g.memory, nullptr);
    gpu_image_memory_freed(g.memory_size, g.shared_memory);
    p_vkDestroyImage(device, g.image, nullptr);
    g.image = VK_NULL_HANDLE;
    g.memory = VK_NULL_HANDLE;
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) g.swizzle[i] = component(t.swizzle[i]);

  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = g.image;
  view.viewType = g.view_type;
  view.format = g.format;
  // A combined depth-stencil image gets a depth-only default view, since a sampled view may carry
  // only one of the two aspects.
  view.subresourceRange.aspectMask =
      g.aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                                            : g.aspect;
  view.subresourceRange.levelCount = g.levels;
  view.subresourceRange.layerCount = g.layers;
  r = p_vkCreateImageView(device, &view, nullptr, &g.view);
  vk_failed(r, "vkCreateImageView");
  // A failed view leaves view null; the image is still returned.
  if (r != VK_SUCCESS) g.view = VK_NULL_HANDLE;

  // Logged for every image with g_trace, otherwise for every thousandth.
  if (g_trace || ++created % 1000 == 0)
    log("nvn/vk: image %llu for texture %llx (memory %llx): %ux%u x%u layers, %u levels, target %u format %#x -> %d",
        (unsigned long long)created, (unsigned long long)handle, (unsigned long long)reinterpret_cast<u64>(t.data),
        g.width, g.height, g.layers, g.levels, target, t.format, int(vk));
  return image;
}

}  // namespace

// Without an internal resolution target width the scale is 1. scene starts as that width over 1920
// and is reset by any compressible 16:9 texture at least 1360 wide. Example: a target of 2880 and
// a compressible 1920x1080 texture give 1.5, which a later 1280x720 render target also gets.
float render_scale_for(const Texture& t) {
  static float scene = 0.0f;
  const u32 w = internal_resolution_target_width();
  if (!w) return 1.0f;
  if (scene == 0.0f) scene = float(w) / 1920.0f;
  const bool comp = compressible(t);
  // Only single-level target-1 textures at least 16 wide that are compressible or render targets
  // are scaled.
  if (!(comp || t.render_target.load(std::memory_order_relaxed)) || t.levels > 1 || t.target != 1 || t.width < 16)
    return 1.0f;
  const u64 width = t.width, height = t.height;
  // 16:9 within 16 in the cross-multiplied sides. 1280x720 gives 11520 against 11520, and 1366x768
  // gives 12294 against 12288.
  const bool wide16x9 = height >= 9 && 9 * width + 16 >= 16 * height && 9 * width <= 16 * height + 16;
  if (wide16x9) {
    if (comp && width >= 1360) scene = float(w) / float(width);
    return scene;
  }
  // Square compressible format-50 textures at least 1360 wide also take the scene scale.
  if (comp && t.format == 50 && width == height && width >= 1360) return scene;
  return 1.0f;
}

// Tries the full usage, then the usage without storage, then without storage and attachments. It
// returns the first usage the device accepts with enough levels, layers and extent, or 0 when none
// works.
VkImageUsageFlags image_supported(const VkImageCreateInfo& info) {
  const VkImageUsageFlags tries[3] = {
      info.usage, info.usage & ~VkImageUsageFlags(VK_IMAGE_USAGE_STORAGE_BIT),
      info.usage & ~VkImageUsageFlags(VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)};
  for (VkImageUsageFlags usage : tries) {
    VkImageFormatProperties p{};
    if (p_vkGetPhysicalDeviceImageFormatProperties(vk_physical(), info.format, info.imageType, info.tiling, usage,
                                                   info.flags, &p) != VK_SUCCESS)
      continue;
    if (p.maxMipLevels >= info.mipLevels && p.maxArrayLayers >= info.arrayLayers &&
        p.maxExtent.width >= info.extent.width && p.maxExtent.height >= info.extent.height &&
        p.maxExtent.depth >= info.extent.depth)
      return usage;
  }
  return 0;
}

GpuImage* image_of(u64 handle) {
  Texture* t = get<Texture>(handle);
  return t ? image_of(*t, handle) : nullptr;
}

namespace {

// image_of past its common case: a scaled scene target refreshed, or an image made or
// shared.
__attribute__((noinline)) GpuImage* image_made(Texture& texture, u64 handle) {
  static u64 shares = 0;
  static u64 refreshes = 0;
  Texture* t = &texture;

  bool scale_fixed = false;
  float scale = 1.0f;
  // Applies only with NX_REFRESH_SCALED_RT, to a compressible single-level 64x36 format-63 target.
  // Its image is remade whenever the render scale changes, and the old image goes to the grave.
  const bool refresh = refresh_scaled_rt() && compressible(*t) && t->levels <= 1 && t->target == 1 &&
                       t->format == 63 && t->width == 64 && t->height == 36;
  if (refresh) {
    scale = render_scale_for(*t);
    scale_fixed = true;
    ImageRef current = t->image.load();
    if (current && current->scale == scale) return current.get();
    if (current) {
      if (++refreshes <= 32)
        log("nvn/vk: refresh scaled scene RT %llx pool %llx offset %llx %ux%u scale %.3f -> %.3f",
            (unsigned long long)handle, (unsigned long long)t->pool, (unsigned long long)t->offset, t->width,
            t->height, current->scale, scale);
      give_up(*t);
    }
  } else if (GpuImage* current = t->image.peek()) {
    return current;
  }

  // After a failed allocation, returns null while image_backing_off holds.
  if (t->alloc_failed && image_backing_off(*t)) return nullptr;

  const StorageKey key = storage_key(*t);
  if (!scale_fixed) scale = render_scale_for(*t);

  const u32 pool_swizzle = t->view_swizzle.load(std::memory_order_relaxed);
  // Excluded from sharing are textures with any pool swizzle under NX_SHARE_NO_POOL_SWIZZLE, or
  // otherwise alpha-only textures, whose image holds RGBA8.
  const bool excluded = share_no_pool_swizzle() ? pool_swizzle != 0 : alpha_only_texture(*t);
  if (!no_share() && t->data && !excluded) {
    auto it = g_live_images.find(key);
    if (it != g_live_images.end()) {
      ImageRef image = it->second.lock();
      // A shared image must still have its Vulkan image, must not be alpha-only and must match
      // widening, and on the refresh path also the scale. Otherwise a new image is made and
      // replaces the map entry.
      if (image && image->image && !image->alpha_only && image->widened == t->widened &&
          (!refresh || image->scale == scale)) {
        if (shares++ % 1000 == 0)
          log("nvn/vk: %llu textures shared an image with another", (unsigned long long)shares);
        return keep(*t, std::move(image));
      }
    }
  }

  // A reused image with another scale or widening is buried, not returned to the cache.
  if (ImageRef reused = reuse_image(*t, key)) {
    if (reused->scale == scale && reused->widened == t->widened) return keep(*t, std::move(reused));
    bury_image(std::move(reused));
  }

  ImageRef image = make_image(handle, *t, scale);
  if (!image) return nullptr;
  GpuImage* raw = keep(*t, image);
  // Only textures with storage are remembered, since the key's address identifies the storage.
  if (t->data) remember_live(key, image);
  return raw;
}

}  // namespace

// Several calls a draw: the image a texture holds is returned without the slow path's
// frame.
GpuImage* image_of(Texture& texture, u64 handle) {
  // With NX_REFRESH_SCALED_RT every call goes through image_made, which checks the refresh
  // target's scale.
  if (!refresh_scaled_rt())
    if (GpuImage* current = texture.image.peek()) return current;
  return image_made(texture, handle);
}

// A full barrier from any memory write to any read or write, across all commands, over every level
// and layer of the image's aspects.
void layout_barrier(VkCommandBuffer cb, const GpuImage& image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image.image;
  b.subresourceRange = {image.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &b);
}

// GpuImage::layout holds the layout as of the commands recorded so far; a barrier is recorded only
// when it changes.
void transition(VkCommandBuffer cb, GpuImage& image, VkImageLayout layout) {
  if (image.layout == layout) return;
  layout_barrier(cb, image, image.layout, layout);
  image.layout = layout;
}

// Unlike transition, it records a barrier even when the layout already matches, so a write waits
// for earlier writes to the image.
void transition_to_write(VkCommandBuffer cb, GpuImage& image, VkImageLayout layout) {
  if (image.layout == layout) layout_barrier(cb, image, layout, layout);
  else transition(cb, image, layout);
}

namespace {

// The walk over the live images, with either switch on; apart so that the common case
// (both off) costs a call and two reads.
__attribute__((noinline)) GpuImage* shadow_overlap_walk(u64 handle, GpuImage* image) {
  Texture* t = get<Texture>(handle);
  // Only square format-50 textures at least 1360 wide with pool storage are walked.
  if (!t || t->format != 50 || t->width != t->height || t->width < 1360 || !t->pool || !t->storage_size) return image;
  static std::set<std::tuple<u64, u64, u64, u32, u64, u64, u32, u64>> traced;
  static std::set<std::tuple<u64, u64, u64>> redirected;
  const u64 begin = t->offset, end = t->offset + t->storage_size;
  GpuImage* result = image;
  for (auto& [key, weak] : g_live_images) {
    ImageRef c = weak.lock();
    if (!c || c.get() == image || !c->image || !c->rendered || c->pool != t->pool || c->nvn_format != t->format ||
        c->guest_width != c->guest_height || c->guest_width < 1360 || !c->storage_size)
      continue;
    // Byte ranges [offset, offset + size) in the same pool overlap.
    if (!(c->offset < end && begin < c->offset + c->storage_size)) continue;
    // Tracing logs at most 256 distinct overlaps with an image of another size rendered after this
    // one.
    if (trace_shadow_cross() && c->guest_width != t->width && c->pass_serial > image->pass_serial &&
        traced.size() < 256 &&
        traced.insert({t->pool, t->offset, t->storage_size, t->width, c->offset, c->storage_size, c->guest_width,
                       c->pass_serial})
            .second)
      log("shadow-cross-overlap frame %llu texture %llx map %ux%u offset %llx size %llx rendered-at %llu overlaps "
          "newer map %ux%u offset %llx size %llx rendered-at %llu",
          (unsigned long long)g_frame.load(), (unsigned long long)handle, t->width, t->height,
          (unsigned long long)t->offset, (unsigned long long)t->storage_size, (unsigned long long)image->pass_serial,
          c->guest_width, c->guest_height, (unsigned long long)c->offset, (unsigned long long)c->storage_size,
          (unsigned long long)c->pass_serial);
    // With NX_SHADOW_OVERLAP_ALIAS, a 2048-wide texture takes the same-width overlapping image
    // with the highest pass_serial.
    if (shadow_alias() && t->width == 2048 && c->guest_width == t->width && c->pass_serial > result->pass_serial)
      result = c.get();
  }
  // Each pool, offset and target offset triple is logged once.
  if (result != image && redirected.insert({t->pool, t->offset, result->offset}).second)
    log("shadow-map alias redirect frame %llu texture %llx offset %llx -> rendered offset %llx serial %llu",
        (unsigned long long)g_frame.load(), (unsigned long long)handle, (unsigned long long)t->offset,
        (unsigned long long)result->offset, (unsigned long long)result->pass_serial);
  return result;
}

}  // namespace

// Returns image unchanged when it is null or both switches are off.
GpuImage* latest_overlapping_shadow_image(u64 handle, GpuImage* image) {
  if (!image || !(shadow_alias() || trace_shadow_cross())) return image;
  return shadow_overlap_walk(handle, image);
}

u64 live_image_entries() { return g_live_images.size(); }

}  // namespace nx::nvn
