/*
 * Brings a texture's Vulkan image up to date inside a command buffer before the image is used.
 * ensure_contents reads the texture's stale flag and the image's rendered, uploaded and
 * texel_writes marks to choose between uploading guest memory, clearing instead, or leaving the
 * image as it is. It then copies any pending texel writes and zeroes a colour image still in
 * UNDEFINED layout. sampled_ready asks the same questions without recording anything. It counts
 * the first reason a texture is not ready in g_not_ready.
 */
#include "nvn/resources/image_contents.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "nvn/device/nvn_upload.h"
#include "nvn/front/nvn_formats.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_texture_check.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/texture_bc.h"
#include "nvn/resources/texture_size.h"
#include "nvn/resources/texture_upload.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

u64 g_not_ready[6] = {};

namespace {

// apply_texel_writes adds one here for each write it skips.
u64 g_texel_writes_dropped = 0;

// Each switch is read once on its first call; any value, even empty, turns it on.
bool texels_reupload() {
  static const bool on = plat::env("NX_TEXELS_REUPLOAD").has_value();
  return on;
}
// With NX_RT_UPLOAD, compressible textures are uploaded on first use instead of taking the clear
// path in ensure_contents.
bool rt_upload() {
  static const bool on = plat::env("NX_RT_UPLOAD").has_value();
  return on;
}
bool alias_magenta() {
  static const bool on = plat::env("NX_ALIAS_MAGENTA").has_value();
  return on;
}

// The block footprint and bytes the image holds the texture's texels in; false when its
// texels are a conversion of the guest's (decoded or transcoded blocks).
bool image_block(const Texture& t, const GpuImage& image, u32& bw, u32& bh, u32& bytes) {
  // If vk_block_bytes gives a size, the image holds 1x1 blocks of that many bytes. Otherwise
  // host-decoded formats are refused and the guest format's block is used. That block is accepted
  // only when it is wider or taller than one texel.
  bw = bh = 1;
  bytes = vk_block_bytes(image.format);
  if (bytes) return true;
  if (bc_host_decode(t.format) || astc_decoded(t.format)) return false;
  format_block(t.format, bw, bh, bytes);
  return bw > 1 || bh > 1;
}

// The copy of one write, clipped to the level and layers; false when nothing of it can
// be copied safely.
bool write_region(const Texture& t, const GpuImage& image, const Texture::TexelWrite& w, VkBufferImageCopy& r) {
  // Zero-sized writes and levels the image lacks are refused outright.
  if (w.level >= image.levels || !w.width || !w.height || !w.depth) return false;
  u32 bw, bh, bytes;
  if (!image_block(t, image, bw, bh, bytes)) return false;
  const u64 row_blocks = ceil_div_u64(w.width, bw), rows = ceil_div_u64(w.height, bh);
  // The bytes must cover whole blocks for every slice. Example: a 10x6 write in 4x4 blocks of 16
  // bytes needs 3x2 blocks, which is 96 bytes times the depth. The u128 keeps the product from
  // wrapping.
  if (u128(row_blocks) * rows * bytes * w.depth > w.bytes.size()) return false;
  // Level sizes halve per level with a floor of 1: a 100-wide image is 25 wide at level 2.
  const u32 lw = std::max(image.width >> w.level, 1u), lh = std::max(image.height >> w.level, 1u);
  // The origin must lie inside the level and on a block boundary.
  if (w.x >= lw || w.y >= lh || w.x % bw || w.y % bh) return false;
  const u32 width = std::min(w.width, lw - w.x), height = std::min(w.height, lh - w.y);
  // A clipped size that is not a whole number of blocks is kept only when it ends at the level's
  // edge, where a partial block is allowed.
  if ((width % bw && w.x + width != lw) || (height % bh && w.y + height != lh)) return false;
  r = {};
  // Row length and image height are in texels, rounded up to whole blocks, so the buffer layout
  // matches the tightly packed write bytes.
  r.bufferRowLength = u32(row_blocks * bw);
  r.bufferImageHeight = u32(rows * bh);
  // One aspect a copy: a combined depth-stencil image takes the writes into its depth.
  r.imageSubresource.aspectMask = image.aspect & VK_IMAGE_ASPECT_DEPTH_BIT ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT)
                                                                          : image.aspect;
  r.imageSubresource.mipLevel = w.level;
  // For 3D images, the write's z and depth address slices of the level's depth. Otherwise they
  // address array layers, each copied one texel deep.
  if (image.view_type == VK_IMAGE_VIEW_TYPE_3D) {
    const u32 ld = std::max(image.depth >> w.level, 1u);
    if (w.z >= ld) return false;
    r.imageSubresource.layerCount = 1;
    r.imageOffset = {s32(w.x), s32(w.y), s32(w.z)};
    r.imageExtent = {width, height, std::min(w.depth, ld - w.z)};
  } else {
    if (w.z >= image.layers) return false;
    r.imageSubresource.baseArrayLayer = w.z;
    r.imageSubresource.layerCount = std::min(w.depth, image.layers - w.z);
    r.imageOffset = {s32(w.x), s32(w.y), 0};
    r.imageExtent = {width, height, 1};
  }
  return true;
}

}  // namespace

u64 texel_writes_dropped() { return g_texel_writes_dropped; }

// Swaps the pending list out under the objects lock, so writes queued meanwhile land in a fresh
// list. Each kept write gets its own upload and copy.
void apply_texel_writes(VkCommandBuffer cb, Texture& t, GpuImage& image) {
  if (!t.texel_writes_pending) return;
  std::vector<Texture::TexelWrite> writes;
  {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    writes.swap(t.texel_writes);
    t.texel_writes_pending = 0;
  }
  if (writes.empty()) return;
  // Once set, ensure_contents skips re-uploading a stale image unless NX_TEXELS_REUPLOAD is set,
  // so the upload does not overwrite these texels.
  image.texel_writes = 1;
  const VkImageLayout before = image.layout;
  // A render-scaled image does not hold the guest's texel grid.
  const bool scaled = image.width != image.guest_width || image.height != image.guest_height;
  for (const Texture::TexelWrite& w : writes) {
    VkBufferImageCopy r;
    if (scaled || !write_region(t, image, w, r)) {
      ++g_texel_writes_dropped;
      continue;
    }
    // A failed upload drops only this write; the loop goes on with the rest.
    const Upload up = upload(w.bytes.data(), w.bytes.size(), 16);
    if (!up.buffer) {
      ++g_texel_writes_dropped;
      continue;
    }
    // Ordered after the upload, which may have left the image in this layout already,
    // and after the writes before it, which may overlap.
    transition_to_write(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    r.bufferOffset = up.offset;
    p_vkCmdCopyBufferToImage(cb, up.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
  }
  // Skipped when the image began UNDEFINED, which leaves it in TRANSFER_DST with the written
  // texels. Because it is then no longer UNDEFINED, ensure_contents does not zero it afterwards.
  if (before != VK_IMAGE_LAYOUT_UNDEFINED) transition(cb, image, before);
}

GpuImage* ensure_contents(VkCommandBuffer cb, u64 texture) {
  Texture* t = get<Texture>(texture);
  return t ? ensure_contents(cb, *t, texture) : nullptr;
}

GpuImage* ensure_contents(VkCommandBuffer cb, Texture& object, u64 texture) {
  GpuImage* image = image_of(object, texture);
  return image ? ensure_contents(cb, object, *image) : nullptr;
}

GpuImage* ensure_contents(VkCommandBuffer cb, Texture& object, GpuImage& found) {
  Texture* t = &object;
  GpuImage* image = &found;
  // Clears the stale flag as it reads it, so one change of guest memory causes one upload.
  const bool dirty = t->stale.exchange(0) != 0;
  bool upload = false;
  // Rendered images are never uploaded. A never-uploaded image always uploads. A stale uploaded
  // image uploads again unless texel writes already reached it, and NX_TEXELS_REUPLOAD forces it
  // anyway. Example: stale, uploaded, texel_writes 1, switch off gives no upload.
  if (!image->rendered) upload = dirty && image->uploaded ? !image->texel_writes || texels_reupload() : !image->uploaded;
  // The first fill of a texture with flag bit 8 (the bit nvn_image.cpp calls compressible) is a
  // clear instead of an upload when nothing was written to it. That fill then counts as uploaded.
  if (upload && !rt_upload() && (t->flags & 8) && !image->uploaded && !dirty && !image->texel_writes &&
      !t->texel_writes_pending) {
    clear_image(cb, *image, alias_magenta());
    image->uploaded = 1;
  } else if (upload) {
    upload_texture(cb, *t, *image);
  }
  // Texel writes come after the upload so the upload cannot overwrite them.
  if (t->texel_writes_pending) apply_texel_writes(cb, *t, *image);
  // A still-UNDEFINED image has no contents yet. Colour-only images are zeroed unless
  // zero_compressed handled them; depth and stencil images are only moved to TRANSFER_DST.
  if (image->layout == VK_IMAGE_LAYOUT_UNDEFINED) {
    transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    if (image->aspect == VK_IMAGE_ASPECT_COLOR_BIT && !zero_compressed(cb, *image)) {
      const VkClearColorValue zero{};
      const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, image->levels, 0, image->layers};
      p_vkCmdClearColorImage(cb, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    }
  }
  return image;
}

bool sampled_ready(u64 texture) {
  Texture* t = get<Texture>(texture);
  if (!t) {
    ++g_not_ready[0];
    return false;
  }
  return sampled_ready(*t);
}

bool sampled_ready(Texture& texture) {
  Texture* t = &texture;
  check_linear_content(*t);
  // Only the fields are read, under the GPU lock, as image_of's callers do.
  const GpuImage* image = t->image.peek();
  if (!image) {
    ++g_not_ready[0];
    return false;
  }
  // A stale texture can still be ready when rendered, since rendered images are never re-uploaded.
  if (t->stale.load() && !image->rendered) {
    ++g_not_ready[1];
    return false;
  }
  if (t->texel_writes_pending) {
    ++g_not_ready[2];
    return false;
  }
  // Rendered images are sampled only from GENERAL.
  if (image->rendered) {
    if (image->layout == VK_IMAGE_LAYOUT_GENERAL) return true;
    ++g_not_ready[3];
    return false;
  }
  if (!image->uploaded) {
    ++g_not_ready[4];
    return false;
  }
  // Any other layout would need a barrier before sampling.
  if (image->layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
    ++g_not_ready[5];
    return false;
  }
  return true;
}

void sampled_ready_log() {
  log("nvn passes: textures not ready: %llu no image, %llu dirty, %llu texel writes, %llu rendered not GENERAL, %llu "
      "not uploaded, %llu uploaded in another layout",
      (unsigned long long)g_not_ready[0], (unsigned long long)g_not_ready[1], (unsigned long long)g_not_ready[2],
      (unsigned long long)g_not_ready[3], (unsigned long long)g_not_ready[4], (unsigned long long)g_not_ready[5]);
}

}  // namespace nx::nvn
