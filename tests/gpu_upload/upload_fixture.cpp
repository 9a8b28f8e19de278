/*
 * Test helpers for texture uploads. tile builds guest block-linear storage from untiled bytes by
 * inverting deswizzle_texture with a numbered probe buffer. read_back_record records, into the
 * caller's command buffer, a copy of one image level into a staging buffer and a host-read
 * barrier. read_back submits that recording and copies the bytes out only after the submission
 * returns. upload_device_up loads the synthetic game before bringing the device up.
 */
#include "tests/gpu_upload/upload_fixture.h"

#include <algorithm>
#include <cstring>

#include "nvn/device/nvn_upload.h"
#include "nvn/resources/image_memory.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_texture_untile.h"
#include "tests/support/loaded_game.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

void upload_device_up() {
  load_synthetic_game();
  device_up();
}

std::vector<u8> tile(const std::vector<u8>& linear, u32 width, u32 height, u32 layers, u32 levels, u32 bw, u32 bh,
                     u32 bpb, u32 gobs) {
  // The layout only supplies tiled_size here; the actual placement is learned from
  // deswizzle_texture below.
  const nvn::BlockLinearLayout layout = nvn::block_linear_layout(width, height, layers, levels, bw, bh, bpb, gobs);
  // Untiling a buffer of block numbers tells where each linear block came from.
  const u64 blocks = layout.tiled_size / bpb;
  std::vector<u8> numbers(layout.tiled_size, 0);
  for (u64 i = 0; i < blocks; ++i) {
    const u32 n = u32(i + 1);
    // Only the first min(bpb, 4) bytes carry the number; the rest of a wider block stays zero.
    std::memcpy(numbers.data() + i * bpb, &n, std::min<u32>(bpb, 4));
  }
  std::vector<u8> where;
  nvn::deswizzle_texture(numbers.data(), numbers.size(), width, height, layers, levels, bw, bh, bpb, where, gobs);
  std::vector<u8> tiled(layout.tiled_size, 0);
  // Walks whole blocks of the untiled probe, stopping at the shorter of it and `linear`.
  for (u64 at = 0; at + bpb <= std::min(where.size(), linear.size()); at += bpb) {
    u32 n = 0;
    std::memcpy(&n, where.data() + at, std::min<u32>(bpb, 4));
    // Linear block `at` came from tiled block n - 1, so its bytes go there; tiled bytes no block
    // lands on keep their zero.
    if (n) std::memcpy(tiled.data() + u64(n - 1) * bpb, linear.data() + at, bpb);
  }
  return tiled;
}

void read_back_record(VkCommandBuffer cb, nvn::GpuImage& image, u32 level, u64 bytes, u8** host) {
  const nvn::Upload out = nvn::staging_upload(bytes);
  // Without staging memory *host is left untouched, so read_back returns an empty vector.
  if (!out.host) return;
  nvn::transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy r{};
  r.bufferOffset = out.offset;
  // A depth or depth-stencil image is copied through its depth aspect alone; other images use
  // their own aspect.
  r.imageSubresource = {image.aspect & VK_IMAGE_ASPECT_DEPTH_BIT ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : image.aspect,
                        level, 0, image.view_type == VK_IMAGE_VIEW_TYPE_3D ? 1 : image.layers};
  // Mip extent is the base size shifted by the level, never below 1: width 70 at level 2 gives 17.
  r.imageExtent = {std::max(image.width >> level, 1u), std::max(image.height >> level, 1u),
                   image.view_type == VK_IMAGE_VIEW_TYPE_3D ? std::max(image.depth >> level, 1u) : 1u};
  p_vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1, &r);
  VkMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  // Makes the copy's writes visible to host reads, so read_back may read out.host once the
  // submission has finished.
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr, 0,
                         nullptr);
  *host = out.host;
}

}  // namespace nx::test
