/*
 * Copies a guest texture's bytes into its Vulkan image by recording staging writes and
 * buffer-to-image copies on the caller's command buffer. upload_texture picks the path.
 * Pitch-linear rows are copied as they are, widened or expanded to alpha-only RGBA. Block-linear
 * data is untiled straight into staging. Other data is untiled into a kept host buffer and decoded
 * first: BC on the CPU, ASTC on the GPU or CPU, or ASTC transcoded to BC3. Each path sizes its
 * staging in advance and checks its copy regions with copies_fit; when the data cannot be staged
 * or read in full the image is cleared instead, and compressed images are cleared by copying zero
 * blocks.
 */
#include "nvn/resources/texture_upload.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/nvn_debug.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "nvn/resources/texture_astc.h"
#include "nvn/resources/texture_astc_bc3.h"
#include "nvn/resources/texture_astc_gpu.h"
#include "nvn/resources/texture_bc.h"
#include "nvn/resources/texture_size.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ull = unsigned long long;
constexpr u64 kMiB = 1ull << 20;
constexpr u32 kR11G11B10 = 63;
// Host buffer capacity kept between block-linear uploads; anything larger is freed when the upload
// ends (see Trim).
constexpr u64 kKeptLinear = 64 * kMiB;

// Each switch reads its environment variable on first call and keeps the answer in a
// function-local static for the rest of the process.
bool r11g11b10_narrow() {
  static const bool on = plat::env("NX_R11G11B10_NARROW").has_value();
  return on;
}
bool no_upload_guard() {
  static const bool on = plat::env("NX_NO_UPLOAD_GUARD").has_value();
  return on;
}
bool staging_ring_only() {
  static const bool on = plat::env("NX_STAGING_RING").has_value();
  return on;
}
bool staging_min_zero() {
  // True only when NX_STAGING_MIN is set and its value begins with the character '0'.
  static const bool on = plat::env("NX_STAGING_MIN").value_or("").rfind('0', 0) == 0;
  return on;
}

// The extent, layers and levels an upload writes.
VkImageSubresourceLayers layers_of(const GpuImage& image, u32 level) {
  const bool is3d = image.view_type == VK_IMAGE_VIEW_TYPE_3D;
  // A combined depth-stencil image is written through its depth aspect alone, since a
  // buffer-to-image copy takes a single aspect; a 3D image counts its depth in the extent, so it
  // has one layer here.
  return {image.aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                                                    : image.aspect,
          level, 0, is3d ? 1u : image.layers};
}

void copy_regions(VkCommandBuffer cb, GpuImage& image, VkBuffer buffer, const std::vector<VkBufferImageCopy>& regions) {
  // The image must be in TRANSFER_DST_OPTIMAL before the copy is recorded, since the copy names
  // that layout.
  transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, u32(regions.size()),
                           regions.data());
}

// A render-scaled or widened image does not hold the guest's texel grid.
bool scaled(const GpuImage& image) {
  return image.width != image.guest_width || image.height != image.guest_height;
}

void trace_zero_bytes(const Texture& t) {
  if (!plat::env("NX_TRACE_UPLOADS").has_value() || t.storage_size < kMiB) return;
  size_t nonzero = 0;
  // Samples one byte in every 64 of the held bytes; the total printed is the number of such
  // samples over the whole storage size.
  for (u64 at = 0; at < held_bytes(t); at += 64) nonzero += t.data[at] != 0;
  log("nvn: upload %ux%u fmt %#x stride %u: %zu of %llu sampled bytes non-zero", t.width, t.height, t.format,
      t.stride, nonzero, (ull)ceil_div_u64(t.storage_size, 64));
}

// Turns one byte per texel into RGBA8 texels of white with that byte as alpha; rows are read at
// the guest stride and only level 0 is written.
void upload_alpha_only(VkCommandBuffer cb, const Texture& t, GpuImage& image, u32 layers) {
  const u64 pitch = t.stride, width = image.guest_width, height = image.guest_height;
  u64 rows = u64(layers) * height;
  // Rows the storage does not fully hold are not read: with a 256-byte pitch and 1000 held bytes,
  // only 3 rows are taken.
  if (rows * pitch > held_bytes(t)) rows = held_bytes(t) / pitch;
  // Room for every layer's rows, so the copy never reads past what was taken.
  const u64 bytes = u64(layers) * height * width * 4;
  Upload up = upload_alloc(bytes, 16);
  if (!up.host) return;
  std::memset(up.host, 0, bytes);
  // A pitch narrower than the image width fills only the first pitch texels of each row; the rest
  // stay zero from the memset.
  const u64 take = std::min(width, pitch);
  for (u64 r = 0; r < rows; ++r) {
    const u8* src = t.data + r * pitch;
    u8* dst = up.host + r * width * 4;
    for (u64 x = 0; x < take; ++x) {
      dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = 255;
      dst[4 * x + 3] = src[x];
    }
  }
  VkBufferImageCopy region{};
  region.bufferOffset = up.offset;
  region.imageSubresource = layers_of(image, 0);
  region.imageSubresource.layerCount = image.layers;
  // Rows past the storage are copied as zero, as on the other pitch-linear path, so that
  // no earlier contents of the image show through.
  region.imageExtent = {u32(width), u32(height), 1};
  copy_regions(cb, image, up.buffer, {region});
}

void upload_pitch_linear(VkCommandBuffer cb, const Texture& t, GpuImage& image, u32 layers, u32 bw, u32 bh, u32 bpb,
                         u32 image_bpb, bool widen) {
  // The ASTC decoders are reached only from block-linear data, so pitch-linear ASTC is cleared.
  if (astc_decoded(t.format)) {
    log("nvn/vk: pitch-linear ASTC texture %ux%u format %#x: cleared", image.width, image.height, t.format);
    clear_image(cb, image, false);
    return;
  }
  const u64 pitch = t.stride, width = image.guest_width;
  const u64 block_rows = ceil_div_u64(image.guest_height, bh);
  VkBufferImageCopy region{};
  region.imageSubresource = layers_of(image, 0);
  region.imageSubresource.layerCount = image.layers;
  region.imageExtent = {image.guest_width, image.guest_height, 1};
  u64 staged = 0;
  Upload up;
  if (widen) {
    // Rows are capped both by what the storage holds and by the image's rows; each 4-byte guest
    // texel becomes 8 bytes of RGBA16F, so a staged row is width * 8 bytes, and rows past the
    // storage stay zero.
    const u64 rows = std::min(held_bytes(t) / pitch, block_rows * layers);
    const u64 texels = std::min(pitch / 4, width);
    staged = block_rows * layers * width * 8;
    up = upload_alloc(staged, 16);
    if (!up.host) return;
    std::memset(up.host, 0, staged);
    for (u64 r = 0; r < rows; ++r) widen_r11g11b10(t.data + r * pitch, up.host + r * width * 8, texels);
    // The staged data is plain RGBA16F texels, so copies_fit must measure it in single texels.
    bw = bh = 1;
  } else {
    // Stride, layers and height all come from the guest, so their product is formed in 128 bits
    // before it is used as a size.
    if (!texture_size_ok(u128(pitch) * layers * block_rows)) {
      clear_image(cb, image, false);
      return;
    }
    staged = pitch * layers * block_rows;
    up = upload_alloc(staged, 16);
    if (!up.host) return;
    // Guest storage may end before the rows the stride implies: read only what it holds.
    const u64 have = std::min(staged, held_bytes(t));
    std::memcpy(up.host, t.data, have);
    std::memset(up.host + have, 0, staged - have);
    // bufferRowLength is in texels: a 256-byte pitch of 16-byte blocks 4 texels wide gives 256 /
    // 16 * 4 = 64.
    region.bufferRowLength = u32(pitch / bpb * bw);
  }
  region.bufferOffset = up.offset;
  // On the widened path bufferRowLength stays 0, so rows are read packed at the image width,
  // matching the width * 8 staged rows.
  if (copies_fit(t, &region, 1, up.offset, staged, bw, bh, image_bpb))
    copy_regions(cb, image, up.buffer, {region});
  else
    clear_image(cb, image, false);
}

// Block-linear data the image takes as it is, untiled level by level and layer by layer
// straight into the staging memory: one pass over the bytes instead of two.
void upload_untiled(VkCommandBuffer cb, const Texture& t, GpuImage& image, u32 layers, u32 bw, u32 bh, u32 bpb,
                    u32 image_bpb) {
  // Offsets and sizes of each level in both the tiled guest storage and the packed linear staging.
  const BlockLinearLayout layout =
      block_linear_layout(image.width, image.height, layers, image.levels, bw, bh, bpb, t.block_height);
  // Storage shorter than the tiled layout leaves the image as it was, without a clear.
  if (layout.levels.empty() || t.storage_size < layout.tiled_size) {
    log("nvn/vk: texture %ux%u format %#x: could not untile (%llu bytes)", image.width, image.height, t.format,
        (ull)t.storage_size);
    return;
  }
  // Large layouts may get a staging buffer of their own instead of ring space (see
  // texture_staging).
  const Upload up = texture_staging(layout.linear_size);
  if (!up.host) {
    clear_image(cb, image, false);
    return;
  }
  const bool is3d = image.view_type == VK_IMAGE_VIEW_TYPE_3D;
  std::vector<VkBufferImageCopy> regions;
  regions.reserve(layout.levels.size());
  std::vector<u8> spare;
  for (u32 i = 0; i < layout.levels.size(); ++i) {
    const LinearLevel& lv = layout.levels[i];
    // Layer l of a level sits at the level's linear offset plus l whole layer sizes; spare is
    // scratch reused by every level and layer.
    for (u32 l = 0; l < layout.layers; ++l)
      deswizzle_level(t.data, held_bytes(t), layout, i, l, up.host + lv.linear_offset + l * lv.linear_size, bpb,
                      spare);
    VkBufferImageCopy r{};
    r.bufferOffset = up.offset + lv.linear_offset;
    r.imageSubresource = layers_of(image, i);
    // A 3D image's layers are its depth slices, so each level is copied as one region with that
    // depth.
    r.imageExtent = {lv.width, lv.height, is3d ? layers : 1u};
    regions.push_back(r);
  }
  if (copies_fit(t, regions.data(), u32(regions.size()), up.offset, layout.linear_size, bw, bh, image_bpb))
    copy_regions(cb, image, up.buffer, regions);
  else
    clear_image(cb, image, false);
}

}  // namespace

// Example with a 64 MiB ring: 9 MiB wants its own buffer (more than 8 MiB), and so does 7 MiB when
// 10 MiB is already used (17 MiB exceeds 16 MiB); a ring of 0 or min_zero always does.
bool staging_wanted(u64 size, u64 ring, u64 used, bool min_zero) {
  return ring == 0 || min_zero || size > ring / 8 || used + size > ring / 4;
}

Upload texture_staging(u64 size, u64 alignment) {
  // Under 1 MiB, or with NX_STAGING_RING set, data always goes to the upload ring; a buffer of its
  // own that fails to allocate also falls back to the ring.
  if (staging_ring_only() || size < kMiB) return upload_alloc(size, alignment);
  if (staging_wanted(size, frame_ring_size(), frame_upload_used(), staging_min_zero())) {
    Upload own = staging_upload(size);
    if (own.buffer) return own;
  }
  return upload_alloc(size, alignment);
}

// For each region, finds where its last read ends, counted from base: whole slices before the last
// one, whole rows before the last one, then the last row's blocks, all times the bytes per block.
// The largest end must lie within staged. Example: a 64x64 region of 4x4, 16-byte blocks, one
// slice, packed rows: ((0 * 16 + 16 - 1) * 16 + 16) * 16 = 4096 bytes.
bool copies_fit(const Texture& t, const VkBufferImageCopy* regions, u32 count, u64 base, u64 staged, u32 bw, u32 bh,
                u32 e) {
  static std::set<u32> logged;
  u128 need = 0;
  for (u32 i = 0; i < count; ++i) {
    const VkBufferImageCopy& r = regions[i];
    u128 n = r.bufferOffset - base;
    const u64 slices = u64(r.imageSubresource.layerCount) * r.imageExtent.depth;
    // An empty region reads nothing and counts only its offset.
    if (r.imageExtent.width && r.imageExtent.height && slices) {
      const u64 row_blocks = ceil_div_u64(r.bufferRowLength ? r.bufferRowLength : r.imageExtent.width, bw);
      const u64 image_rows = ceil_div_u64(r.bufferImageHeight ? r.bufferImageHeight : r.imageExtent.height, bh);
      n += ((u128(slices - 1) * image_rows + ceil_div_u64(r.imageExtent.height, bh) - 1) * row_blocks +
            ceil_div_u64(r.imageExtent.width, bw)) *
           e;
    }
    need = std::max(need, n);
  }
  // NX_NO_UPLOAD_GUARD lets every copy through, whatever it reads.
  if (no_upload_guard() || need <= staged) return true;
  // The set is function-static, so each NVN format is logged once for the process.
  if (logged.insert(t.format).second)
    log("nvn/vk: upload short: texture %ux%u format %#x reads %llu bytes, %llu staged: cleared instead", t.width,
        t.height, t.format, (ull)std::min<u128>(need, ~0ull), (ull)staged);
  return false;
}

// The 11- and 10-bit floats have no sign and share half-float's 5-bit exponent with the same bias.
// Shifting each field so that its exponent lands in bits 10-14 and zeroing the lower mantissa bits
// therefore keeps the value. R (bits 0-10) shifts left 4, G (bits 11-21) right 7 and B (bits
// 22-31) right 17, and alpha is half 1.0. Example: an R field of 0x3C0 becomes 0x3C00, half 1.0.
void widen_r11g11b10(const u8* source, u8* destination, u64 texels) {
  for (u64 i = 0; i < texels; ++i) {
    u32 p;
    std::memcpy(&p, source + 4 * i, 4);
    const u16 h[4] = {u16((p << 4) & 0x7FF0), u16((p >> 7) & 0x7FF0), u16((p >> 17) & 0x7FE0), 0x3C00};
    std::memcpy(destination + 8 * i, h, 8);
  }
}

// Relies on the Vulkan enum order, in which each family's formats are consecutive. BC1 and BC4
// blocks are 8 bytes and other BC blocks 16; ETC2 RGBA8 and EAC R11G11 are 16 and other ETC2/EAC
// blocks 8.
bool compressed_block(VkFormat format, u32& width, u32& height, u32& bytes) {
  const int f = int(format);
  width = height = 4;
  if (f >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && f <= VK_FORMAT_BC7_SRGB_BLOCK) {
    bytes = f <= VK_FORMAT_BC1_RGBA_SRGB_BLOCK || f == VK_FORMAT_BC4_UNORM_BLOCK || f == VK_FORMAT_BC4_SNORM_BLOCK ? 8 : 16;
    return true;
  }
  if (f >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK && f <= VK_FORMAT_EAC_R11G11_SNORM_BLOCK) {
    bytes = f == VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK || f == VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK ||
                    f >= VK_FORMAT_EAC_R11G11_UNORM_BLOCK
                ? 16
                : 8;
    return true;
  }
  if (f >= VK_FORMAT_ASTC_4x4_UNORM_BLOCK && f <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK) {
    static constexpr u8 kFootprints[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                                              {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    // Each footprint has consecutive UNORM and SRGB values, so the offset is halved: ASTC_8x8_SRGB
    // is 15 past ASTC_4x4_UNORM, 15 / 2 = 7, footprint {8, 8}.
    const u8* fp = kFootprints[(f - VK_FORMAT_ASTC_4x4_UNORM_BLOCK) / 2];
    width = fp[0];
    height = fp[1];
    bytes = 16;
    return true;
  }
  return false;
}

bool zero_compressed(VkCommandBuffer cb, GpuImage& image) {
  u32 bw, bh, bytes;
  if (image.aspect != VK_IMAGE_ASPECT_COLOR_BIT || !compressed_block(image.format, bw, bh, bytes)) return false;
  // Zero blocks are black in BC and ETC; ASTC wants a transparent black void-extent block.
  static constexpr u8 kAstcZero[16] = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool astc = image.format >= VK_FORMAT_ASTC_4x4_UNORM_BLOCK && image.format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK;
  const bool is3d = image.view_type == VK_IMAGE_VIEW_TYPE_3D;
  // The largest level, which every other level's copy reads from the start of.
  const u64 slices = is3d ? std::max(image.depth, 1u) : image.layers;
  // Sized for level 0, because each level's region starts at the same offset and each smaller
  // level reads a prefix. Example: 100x60 in 4x4, 8-byte blocks is 25 * 15 * 8 = 3000 bytes per
  // slice.
  const u64 size = ceil_div_u64(image.width, bw) * ceil_div_u64(image.height, bh) * slices * bytes;
  // An oversized or unstageable image still returns true, so clear_image records nothing further
  // for it.
  if (!texture_size_ok(size)) return true;
  Upload up = texture_staging(size);
  if (!up.host) return true;
  if (astc)
    for (u64 at = 0; at < size; at += 16) std::memcpy(up.host + at, kAstcZero, 16);
  else
    std::memset(up.host, 0, size);
  std::vector<VkBufferImageCopy> regions(image.levels);
  for (u32 l = 0; l < image.levels; ++l) {
    VkBufferImageCopy& r = regions[l];
    r = {};
    r.bufferOffset = up.offset;
    r.imageSubresource = layers_of(image, l);
    r.imageExtent = {std::max(image.width >> l, 1u), std::max(image.height >> l, 1u),
                     is3d ? std::max(image.depth >> l, 1u) : 1u};
  }
  copy_regions(cb, image, up.buffer, regions);
  return true;
}

void clear_image(VkCommandBuffer cb, GpuImage& image, bool magenta) {
  // Transitions first, so the zero-block copy and the clear commands both find
  // TRANSFER_DST_OPTIMAL.
  transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // Compressed images cannot be cleared: they are filled with zero blocks instead.
  if (zero_compressed(cb, image)) return;
  if (image.aspect == VK_IMAGE_ASPECT_COLOR_BIT) {
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, image.levels, 0, image.layers};
    VkClearColorValue colour{};
    if (magenta) colour.float32[0] = colour.float32[2] = colour.float32[3] = 1.0f;
    p_vkCmdClearColorImage(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
  } else {
    const VkImageSubresourceRange range{image.aspect, 0, image.levels, 0, image.layers};
    const VkClearDepthStencilValue value{1.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
  }
}

void upload_texture(VkCommandBuffer cb, const Texture& t, GpuImage& image) {
  static bool logged_bc = false;
  static u64 transcoded = 0;
  // The image is marked uploaded before any early return, even when nothing ends up copied.
  image.uploaded = 1;
  if (gpu_profile_on()) gpu_profile_mark(cb, "texture uploads");
  if (!t.data || !held_bytes(t)) return;
  // Guest memory released under the texture leaves the image as it was.
  MemoryUse use;
  if (guest_released(reinterpret_cast<u64>(t.data), held_bytes(t))) return;
  trace_zero_bytes(t);
  // The guest's bytes describe the guest's texel grid, not a scaled one.
  if (scaled(image)) {
    clear_image(cb, image, false);
    return;
  }

  u32 bw = 1, bh = 1, bpb = 4;
  format_block(t.format, bw, bh, bpb);
  u32 image_bpb = vk_block_bytes(image.format);
  // Falls back to the guest block size when vk_block_bytes gives 0 for the image format.
  if (!image_bpb) image_bpb = bpb;
  const bool is3d = image.view_type == VK_IMAGE_VIEW_TYPE_3D;
  // A 3D image is uploaded with the guest depth, at least 1, as its layer count.
  const u32 layers = is3d ? std::max(t.depth, 1u) : image.layers;
  // R11G11B10 is widened only into an RGBA16F image that is not alpha-only, and
  // NX_R11G11B10_NARROW turns widening off.
  const bool widen = !r11g11b10_narrow() && t.format == kR11G11B10 &&
                     image.format == VK_FORMAT_R16G16B16A16_SFLOAT && !image.alpha_only;

  // A nonzero stride means pitch-linear data. Alpha-only images take their own path before any
  // other check, and pitch-linear BC is cleared rather than decoded, with one log line for the
  // process.
  if (image.alpha_only && t.stride) {
    upload_alpha_only(cb, t, image, layers);
    return;
  }
  if (bc_host_decode(t.format) && t.stride) {
    if (!logged_bc) log("nvn/vk: pitch-linear BC texture (format %#x): not decoded, cleared", t.format);
    logged_bc = true;
    clear_image(cb, image, false);
    return;
  }
  if (t.stride) {
    upload_pitch_linear(cb, t, image, layers, bw, bh, bpb, image_bpb, widen);
    return;
  }

  // Texels the image takes as they are: untiled straight into the staging memory.
  if (!bc_host_decode(t.format) && !astc_decoded(t.format) && !widen) {
    upload_untiled(cb, t, image, layers, bw, bh, bpb, image_bpb);
    return;
  }
  // Kept between uploads (recording thread only): a fresh buffer would be zeroed and
  // faulted in page by page for every texture. Large ones are let go afterwards.
  static std::vector<u8> linear;
  // Its destructor runs on every return below, freeing the kept buffer once it has grown past 64
  // MiB.
  struct Trim {
    ~Trim() {
      if (linear.capacity() > kKeptLinear) std::vector<u8>().swap(linear);
    }
  } trim;
  // Untiles every level into linear, one level after another; each LinearLevel holds its extent
  // and its offset there.
  std::vector<LinearLevel> levels = deswizzle_texture(t.data, t.storage_size, image.width, image.height, layers,
                                                      image.levels, bw, bh, bpb, linear, t.block_height, held_bytes(t));
  if (levels.empty()) {
    log("nvn/vk: texture %ux%u format %#x: could not untile (%llu bytes)", image.width, image.height, t.format,
        (ull)t.storage_size);
    return;
  }
  auto region_of = [&](u32 level, u64 offset) {
    VkBufferImageCopy r{};
    r.bufferOffset = offset;
    r.imageSubresource = layers_of(image, level);
    r.imageExtent = {levels[level].width, levels[level].height, is3d ? layers : 1u};
    return r;
  };
  std::vector<VkBufferImageCopy> regions;

  // BC data is decoded level by level into texels of bc_decoded_bytes each: a 256x256 single-layer
  // level at 4 bytes per texel takes 256 * 256 * 4 = 262144 bytes.
  if (bc_host_decode(t.format)) {
    const u64 d = bc_decoded_bytes(t.format);
    u64 total = 0;
    for (const LinearLevel& lv : levels) total += d * layers * lv.width * lv.height;
    Upload up = upload_alloc(total, 16);
    if (!up.host) return;
    u64 at = 0;
    for (u32 i = 0; i < levels.size(); ++i) {
      const LinearLevel& lv = levels[i];
      bc_decode(t.format, linear.data() + lv.linear_offset, lv.width, lv.height, layers, up.host + at);
      regions.push_back(region_of(i, up.offset + at));
      at += d * layers * lv.width * lv.height;
    }
    copy_regions(cb, image, up.buffer, regions);
    return;
  }

  Upload up;
  u64 staged = 0;
  bool staged_by_decoder = false;
  if (astc_decoded(t.format)) {
    // For a BC3 image, ASTC is decoded on the CPU and re-encoded as BC3, so the staged data is in
    // 4x4, 16-byte blocks; the count is logged on the first and every 500th transcode.
    if (image.format == VK_FORMAT_BC3_UNORM_BLOCK || image.format == VK_FORMAT_BC3_SRGB_BLOCK) {
      decode_astc(t.format, linear, levels, layers, bw, bh);
      transcode_astc_to_bc3(linear, levels, layers);
      bw = bh = 4;
      bpb = image_bpb = 16;
      const u64 n = ++transcoded;
      if (n == 1 || n % 500 == 0) log("nvn/vk: ASTC textures transcoded to BC3 for low-VRAM profile: %llu", (ull)n);
    } else {
      // Otherwise the GPU decoder may stage the result itself, filling up and staged; when it does
      // not, the CPU decode writes 4-byte texels into linear.
      staged_by_decoder = decode_astc_gpu(cb, t.format, linear, levels, layers, bw, bh, up, staged);
      if (!staged_by_decoder) decode_astc(t.format, linear, levels, layers, bw, bh);
      bw = bh = 1;
      bpb = image_bpb = 4;
    }
  }
  if (!staged_by_decoder) {
    staged = linear.size();
    if (widen) {
      // Widened data is twice the size of the packed 4-byte texels, and each level offset doubles
      // with it (scale below).
      up = upload_alloc(staged * 2, 16);
      if (up.host) widen_r11g11b10(linear.data(), up.host, staged / 4);
      bw = bh = 1;
    } else {
      up = texture_staging(staged);
      if (up.host) std::memcpy(up.host, linear.data(), staged);
    }
  }
  // A failed allocation on any branch leaves up.buffer empty, and the image is cleared.
  if (!up.buffer || levels.empty()) {
    clear_image(cb, image, false);
    return;
  }
  const u64 scale = widen && !staged_by_decoder ? 2 : 1;
  for (u32 i = 0; i < levels.size(); ++i) regions.push_back(region_of(i, up.offset + levels[i].linear_offset * scale));
  if (copies_fit(t, regions.data(), u32(regions.size()), up.offset, staged * scale, bw, bh, image_bpb))
    copy_regions(cb, image, up.buffer, regions);
  else
    clear_image(cb, image, false);
}

}  // namespace nx::nvn
