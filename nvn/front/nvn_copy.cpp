// Texture-to-texture copies.
#include "nvn/front/nvn_copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "game/uw_host_width.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_texture_pool.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/image_contents.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using namespace nx::vk;
using ull = unsigned long long;

// Replay runs under the GPU lock only, so none of these is locked.
u64 g_same_image = 0;
// Same-image copies whose ranges overlapped and were therefore dropped.
u64 g_same_overlap = 0;

// True when the variable is set, whatever its value.
bool switch_set(const char* name) { return plat::env(name).has_value(); }

// A null region reads as zeros; false when the region is not guest memory.
bool read_region(u64 address, CopyRegion& r) {
  // Reset first, so a null address gives an all-zero region. side_of later widens a zero width,
  // height or depth to 1.
  r = CopyRegion{};
  if (!address) return true;
  if (!guest_array("CopyTextureToTexture region", address, 1, sizeof r)) return false;
  std::memcpy(&r, reinterpret_cast<const void*>(address), sizeof r);
  return true;
}

// Registers x0 to x7 are: command buffer, source texture, source view, source region, destination
// texture, destination view, destination region and flags. Views and regions are read now, at
// record time, while the textures stay as handles in a[0] and a[1] for replay. An unreadable
// region drops the command.
void CopyTextureToTexture(CPU& cpu) {
  const u64 command_buffer = cpu.x[0], src = cpu.x[1], src_view = cpu.x[2], src_region = cpu.x[3];
  const u64 dst = cpu.x[4], dst_view = cpu.x[5], dst_region = cpu.x[6];
  CopyPayload p;
  if (!read_region(src_region, p.src) || !read_region(dst_region, p.dst)) return;
  p.flags = u32(cpu.x[7]);
  p.src_view = read_view(cpu, src_view);
  p.dst_view = read_view(cpu, dst_view);
  Cmd cmd;
  cmd.op = Cmd::CopyTextureToTexture;
  cmd.a[0] = src;
  cmd.a[1] = dst;
  record(command_buffer, cmd, &p, sizeof p);
}

HleRegistrar g_copy("nvnCommandBufferCopyTextureToTexture", entry_point<CopyTextureToTexture, Touches::guest>);

// Optimal-tiling features per format, asked once and cached.
VkFormatFeatureFlags format_features(VkFormat format) {
  static std::unordered_map<u32, VkFormatFeatureFlags> known;
  auto it = known.find(u32(format));
  if (it != known.end()) return it->second;
  VkFormatProperties props{};
  p_vkGetPhysicalDeviceFormatProperties(vk_physical(), format, &props);
  return known[u32(format)] = props.optimalTilingFeatures;
}

// The range spans both compressed groups handled in block_extent.
bool block_compressed(VkFormat f) { return f >= 131 && f <= 184; }

// Texel block size of a compressed format (1 x 1 otherwise).
void block_extent(VkFormat f, u32& w, u32& h) {
  w = h = 1;
  if (f >= 131 && f <= 156) {  // BC, ETC2, EAC
    w = h = 4;
  } else if (f >= 157 && f <= 184) {  // ASTC, UNORM and SRGB of each size
    // Each size appears twice in the format range, once UNORM and once SRGB, hence the division by
    // 2. Example: f = 160 gives (160 - 157) / 2 = 1, a 5 x 4 block.
    static const u8 kSizes[14][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                     {8, 8},  {10, 5}, {10, 6}, {10, 8},  {10, 10}, {12, 10}, {12, 12}};
    w = kSizes[(f - 157) / 2][0];
    h = kSizes[(f - 157) / 2][1];
  }
}

// One side of the copy after levels, layers and scaling.
struct Side {
  GpuImage* image;
  u32 level, layer, count;
  s32 x, y, w, h;           // scaled
  s32 z, d;                 // 3D images only
  s32 ext_w, ext_h, ext_d;  // the level's extent
  bool is_3d;
};

// The level is clamped to the image's last level. For arrays, the region's z is added to the
// view's base layer and its depth becomes the layer count, both clamped. Example: base layer 2, z
// 1, depth 3, 4 layers give layer 3 and count 1.
Side side_of(GpuImage& image, const ViewInfo& view, const CopyRegion& r) {
  Side s{};
  s.image = &image;
  const u32 levels = std::max(image.levels, 1u), layers = std::max(image.layers, 1u);
  s.level = std::min(view.base_level, levels - 1);
  s.is_3d = image.view_type == VK_IMAGE_VIEW_TYPE_3D;
  if (s.is_3d) {
    s.layer = 0;
    s.count = 1;
  } else {
    s.layer = u32(std::min<u64>(u64(view.base_layer) + u64(std::max(r.z, 0)), layers - 1));
    s.count = std::min<u32>(layers - s.layer, u32(std::max(r.depth, 1)));
  }
  // Horizontal scale also takes uw_factor for widened images. The width is the rounded scaled end
  // minus the rounded scaled start, so adjacent regions meet without gaps. Example: scale 1.5, x
  // 1, width 1 gives x 2, end 3, w 1.
  const float rs = image.scale;
  const float xs = image.widened ? rs * uw_factor() : rs;
  s.x = s32(lroundf(xs * float(r.x)));
  s.y = s32(lroundf(rs * float(r.y)));
  s.w = std::max(s32(lroundf(xs * float(s64(r.x) + std::max(r.width, 1)))) - s.x, 1);
  s.h = std::max(s32(lroundf(rs * float(s64(r.y) + std::max(r.height, 1)))) - s.y, 1);
  s.z = r.z;
  s.d = std::max(r.depth, 1);
  // Level extents shift the base size and never drop below 1. 1D images have height 1, and only 3D
  // images have a depth.
  s.ext_w = s32(std::max(image.width >> s.level, 1u));
  const bool one_d = image.view_type == VK_IMAGE_VIEW_TYPE_1D || image.view_type == VK_IMAGE_VIEW_TYPE_1D_ARRAY;
  s.ext_h = one_d ? 1 : s32(std::max(image.height >> s.level, 1u));
  s.ext_d = s.is_3d ? s32(std::max(image.depth >> s.level, 1u)) : 1;
  return s;
}

// Cuts [at, at + size) to [0, extent); false when nothing is left.
bool clamp_range(s32& at, s32& size, s32 extent) {
  // 64-bit arithmetic keeps at + size from wrapping. Example: at -3, size 10, extent 5 gives at 0,
  // size 5.
  s64 begin = std::max<s64>(at, 0), end = std::min<s64>(s64(at) + size, extent);
  if (end <= begin) return false;
  at = s32(begin);
  size = s32(end - begin);
  return true;
}

// Cuts two equal-sized ranges by the same amount so both stay inside their extents.
bool clamp_together(s32& a, s32& b, s32& size, s32 extent_a, s32 extent_b) {
  // Both starts move by the same shift, so the copy stays aligned. Example: a -2, b 1, size 10,
  // extents 6 and 8 give shift 2, then n = min(8, 6, 5) = 5, so a 0, b 3, size 5.
  s64 shift = std::max<s64>({0, -s64(a), -s64(b)});
  s64 n = s64(size) - shift;
  n = std::min<s64>({n, s64(extent_a) - (a + shift), s64(extent_b) - (b + shift)});
  if (n <= 0) return false;
  a = s32(a + shift);
  b = s32(b + shift);
  size = s32(n);
  return true;
}

// Half-open intervals; a zero-sized range meets nothing.
bool ranges_meet(s64 a, s64 a_size, s64 b, s64 b_size) { return a < b + b_size && b < a + a_size; }

void log_refused(const Cmd& cmd, const Side& s, const Side& d) {
  // At most 5 lines over the whole process.
  static int lines = 0;
  if (lines >= 5) return;
  ++lines;
  log("nvn: copy %llx -> %llx not replayed (formats %d -> %d, %dx%d -> %dx%d)", (ull)cmd.a[0], (ull)cmd.a[1],
      int(s.image->format), int(d.image->format), s.w, s.h, d.w, d.h);
}

// The reasons a blit between the two images is not valid Vulkan.
bool blit_refused(const Side& s, const Side& d) {
  const GpuImage& a = *s.image;
  const GpuImage& b = *d.image;
  // Blits are refused for compressed formats, differing aspects, differing vk_int_kind, non-colour
  // aspects with differing formats, or missing blit feature bits.
  if (block_compressed(a.format) || block_compressed(b.format) || a.aspect != b.aspect) return true;
  if (vk_int_kind(u32(a.format)) != vk_int_kind(u32(b.format))) return true;
  if (a.aspect != VK_IMAGE_ASPECT_COLOR_BIT && a.format != b.format) return true;
  return !(format_features(a.format) & VK_FORMAT_FEATURE_BLIT_SRC_BIT) ||
         !(format_features(b.format) & VK_FORMAT_FEATURE_BLIT_DST_BIT);
}

// Compressed copies must cover whole texel blocks (or reach the level's edge).
bool blocks_aligned(const Side& s, s32 w, s32 h) {
  u32 bw, bh;
  block_extent(s.image->format, bw, bh);
  // Uncompressed formats always pass. For compressed ones, the origin must sit on a block edge,
  // and each size must be a whole number of blocks or reach the level's edge. Example: 4 x 4
  // blocks, x 4, w 6 pass only if x + w equals ext_w.
  if (bw == 1 && bh == 1) return true;
  return s.x % s32(bw) == 0 && s.y % s32(bh) == 0 && (w % s32(bw) == 0 || s.x + w == s.ext_w) &&
         (h % s32(bh) == 0 || s.y + h == s.ext_h);
}

}  // namespace

// These counters are read without a lock.
u64 same_image_copies() { return g_same_image; }
u64 same_image_overlaps() { return g_same_overlap; }

void replay_copy(VkCommandBuffer cb, const Cmd& cmd, const CmdList& list) {
  // Each switch is read once, on the first replay.
  static const bool no_copy = switch_set("NX_NO_COPY");
  static const bool no_same_image = switch_set("NX_COPY_NO_SAME_IMAGE");
  static const bool trace_cubes = switch_set("NX_TRACE_CUBES");
  if (no_copy) return;
  // A payload with an out-of-range index or a size other than the 100-byte CopyPayload skips the
  // command.
  if (cmd.payload >= list.payloads.size() || list.payloads[cmd.payload].size() != sizeof(CopyPayload)) return;
  CopyPayload p;
  std::memcpy(&p, list.payloads[cmd.payload].data(), sizeof p);

  GpuImage* src_image = ensure_contents(cb, cmd.a[0]);
  GpuImage* dst_image = ensure_contents(cb, cmd.a[1]);
  // Nothing is copied unless both handles resolve to images with a Vulkan image.
  if (!src_image || !dst_image || !src_image->image || !dst_image->image) return;
  const bool same = src_image == dst_image;
  if (same && no_same_image) return;

  Side s = side_of(*src_image, p.src_view, p.src);
  Side d = side_of(*dst_image, p.dst_view, p.dst);
  // A copy is exact when the scaled sizes, formats and layer counts match and no flag in
  // kCopyBlitMask is set. Since the mask covers both mirror bits, any mirror forces a blit.
  const bool exact = s.w == d.w && s.h == d.h && src_image->format == dst_image->format &&
                     !(p.flags & kCopyBlitMask) && s.count == d.count;
  // Regions reaching past their level are cut to it; nothing is left of some.
  bool any;
  if (exact) {
    // The exact path cuts both sides together and copies the source size to the destination, so
    // the copy extents stay equal. For a blit, each side is cut on its own.
    any = clamp_together(s.x, d.x, s.w, s.ext_w, d.ext_w) && clamp_together(s.y, d.y, s.h, s.ext_h, d.ext_h);
    d.w = s.w;
    d.h = s.h;
    if (any && s.is_3d && d.is_3d) {
      any = clamp_together(s.z, d.z, s.d, s.ext_d, d.ext_d);
      d.d = s.d;
    }
  } else {
    any = clamp_range(s.x, s.w, s.ext_w) && clamp_range(s.y, s.h, s.ext_h) && clamp_range(d.x, d.w, d.ext_w) &&
          clamp_range(d.y, d.h, d.ext_h);
  }
  if (!any) return;

  if (same) {
    // For 3D images, the z test uses the unscaled payload regions.
    const bool overlap =
        s.level == d.level && ranges_meet(s.layer, s.count, d.layer, d.count) && ranges_meet(s.x, s.w, d.x, d.w) &&
        ranges_meet(s.y, s.h, d.y, d.h) &&
        (!s.is_3d || ranges_meet(p.src.z, std::max(p.src.depth, 1), p.dst.z, std::max(p.dst.depth, 1)));
    ++g_same_image;
    if (overlap) ++g_same_overlap;
    // The first copy, every 1000th copy and the first five overlaps are logged.
    if (g_same_image == 1 || g_same_image % 1000 == 0 || (overlap && g_same_overlap < 6))
      log("nvn: %llu copies within one image (%llu overlapping, dropped); this one %llx level %u -> %u, layer %u -> "
          "%u%s",
          (ull)g_same_image, (ull)g_same_overlap, (ull)cmd.a[0], s.level, d.level, s.layer, d.layer,
          overlap ? " (overlapping)" : "");
    if (overlap) return;
  }

  if (trace_cubes &&
      (dst_image->view_type == VK_IMAGE_VIEW_TYPE_CUBE || dst_image->view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)) {
    static int lines = 0;
    if (lines < 400) {
      ++lines;
      log("cubes: copy %llx -> %llx level %u layer %u+%u (z %d depth %d view layer %u) %dx%d", (ull)cmd.a[0],
          (ull)cmd.a[1], d.level, d.layer, d.count, p.dst.z, p.dst.depth, p.dst_view.base_layer, p.dst.width,
          p.dst.height);
    }
  }

  // A copy inside one image runs in GENERAL layout, with a barrier before and another after it.
  // Two separate images move to the transfer source and destination layouts instead.
  if (same) {
    transition(cb, *src_image, VK_IMAGE_LAYOUT_GENERAL);
    layout_barrier(cb, *src_image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
  } else {
    transition(cb, *src_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    transition_to_write(cb, *dst_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  }
  const VkImageLayout src_layout = same ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  const VkImageLayout dst_layout = same ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;

  if (exact) {
    if (!blocks_aligned(s, s.w, s.h) || !blocks_aligned(d, s.w, s.h)) {
      log_refused(cmd, s, d);
      return;
    }
    const bool both_3d = s.is_3d && d.is_3d;
    VkImageCopy region{};
    region.srcSubresource = {src_image->aspect, s.level, s.layer, s.count};
    // When both sides are 3D, the clamped z and depth are used. When only one side is 3D, its raw
    // region z is clamped to its depth and one slice is copied.
    region.srcOffset = {s.x, s.y, s.is_3d ? (both_3d ? s.z : std::clamp(p.src.z, 0, s.ext_d - 1)) : 0};
    region.dstSubresource = {dst_image->aspect, d.level, d.layer, s.count};
    region.dstOffset = {d.x, d.y, d.is_3d ? (both_3d ? d.z : std::clamp(p.dst.z, 0, d.ext_d - 1)) : 0};
    region.extent = {u32(s.w), u32(s.h), both_3d ? u32(s.d) : 1u};
    p_vkCmdCopyImage(cb, src_image->image, src_layout, dst_image->image, dst_layout, 1, &region);
  } else {
    if (blit_refused(s, d)) {
      log_refused(cmd, s, d);
      return;
    }
    VkImageBlit region{};
    // A blit copies the smaller of the two layer counts, and one slice deep, from z 0 to 1.
    const u32 count = std::min(s.count, d.count);
    region.srcSubresource = {src_image->aspect, s.level, s.layer, count};
    region.srcOffsets[0] = {s.x, s.y, 0};
    region.srcOffsets[1] = {s.x + s.w, s.y + s.h, 1};
    region.dstSubresource = {dst_image->aspect, d.level, d.layer, count};
    region.dstOffsets[0] = {d.x, d.y, 0};
    region.dstOffsets[1] = {d.x + d.w, d.y + d.h, 1};
    // Mirroring swaps the destination ends.
    if (p.flags & kCopyMirrorX) std::swap(region.dstOffsets[0].x, region.dstOffsets[1].x);
    if (p.flags & kCopyMirrorY) std::swap(region.dstOffsets[0].y, region.dstOffsets[1].y);
    // Linear filtering needs the flag, a colour aspect and format support for linear filtering;
    // otherwise the blit uses nearest filtering.
    const bool linear = (p.flags & kCopyLinear) && src_image->aspect == VK_IMAGE_ASPECT_COLOR_BIT &&
                        (format_features(src_image->format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
    p_vkCmdBlitImage(cb, src_image->image, src_layout, dst_image->image, dst_layout, 1, &region,
                     linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
  }
  if (same) layout_barrier(cb, *src_image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
  // Marks the destination image as rendered.
  dst_image->rendered = 1;
}

}  // namespace nx::nvn
