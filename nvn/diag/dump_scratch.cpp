/*
 * Makes and frees the scratch pair, records the GPU copy of a target region into its buffer, and
 * writes that buffer to a file under the data root's frames folder. The calls go in this order:
 * make_scratch, then record_scratch_copy into a command buffer, then the submission and its wait,
 * then write_ppm or write_raw, and finally free_scratch. The blit path converts the source into
 * RGBA8 through the scratch image. The raw path copies texels straight into the buffer and does
 * not use the image.
 */
#include "nvn/diag/dump_scratch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/device_buffer.h"
#include "nvn/resources/device_image.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "tools/diag_file.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using ull = unsigned long long;

// Maps the whole allocation while the object lives and unmaps it when it is destroyed; bytes stays
// null when the memory is null or mapping fails, and the writers test for that before reading.
struct Mapped {
  const u8* bytes = nullptr;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  explicit Mapped(VkDeviceMemory m) {
    void* p = nullptr;
    if (m && p_vkMapMemory(vk_device(), m, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS && p) {
      bytes = static_cast<const u8*>(p);
      memory = m;
    }
  }
  ~Mapped() {
    if (memory) p_vkUnmapMemory(vk_device(), memory);
  }
};

std::string frames_path(u64 frame, u64 id, const char* ext) {
  const std::string dir = plat::data_root() + "/frames";
  // The folder is made on every call. Names sort by frame: frame 7 with id 0x1a gives
  // "/00007_1a.ppm".
  plat::make_dirs(dir);
  char name[64];
  std::snprintf(name, sizeof name, "/%05llu_%llx.%s", ull(frame), ull(id), ext);
  return dir + name;
}

void scratch_barrier(VkCommandBuffer cb, const Scratch& s, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  // Whole-memory access masks at ALL_COMMANDS on both sides order the layout change against all
  // earlier and later work on the queue.
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = s.image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
}

}  // namespace

bool make_scratch(Scratch& s, u32 width, u32 height) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  GpuImage made;
  // When the buffer fails after the image was made, the image and its memory are already stored in
  // s, so free_scratch releases them.
  if (!make_device_image(info, made)) return false;
  s.image = made.image;
  s.image_memory = made.memory;
  // The size is worked out in u64, so width * height * 4 cannot wrap at 32 bits.
  return make_device_buffer(u64(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, s.buffer,
                            s.buffer_memory);
}

void free_scratch(Scratch& s) {
  VkDevice d = vk_device();
  if (s.image) p_vkDestroyImage(d, s.image, nullptr);
  if (s.image_memory) p_vkFreeMemory(d, s.image_memory, nullptr);
  if (s.buffer) p_vkDestroyBuffer(d, s.buffer, nullptr);
  if (s.buffer_memory) p_vkFreeMemory(d, s.buffer_memory, nullptr);
  // Resetting to null handles means that a second free_scratch call frees nothing again.
  s = Scratch{};
}

const char* blit_refusal(VkFormat format) {
  // An integer source cannot be blitted into the UNORM scratch image, so it is refused before the
  // format is queried.
  if (vk_int_kind(u32(format))) return "an integer format";
  VkFormatProperties p{};
  p_vkGetPhysicalDeviceFormatProperties(vk_physical(), format, &p);
  if (!(p.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) return "no blit source";
  return nullptr;
}

bool write_ppm(const Scratch& s, u32 width, u32 height, u64 frame, u64 id) {
  Mapped m(s.buffer_memory);
  if (!m.bytes) return false;
  tools::DiagFile f;
  if (!f.open(frames_path(frame, id, "ppm"), "wb", "nvn: dump")) return false;
  f.print("P6\n%u %u\n255\n", width, height);
  std::vector<u8> row(u64(width) * 3);
  // Rows stop once the file is no longer open; the result of close is what the function returns.
  for (u32 y = 0; y < height && f.is_open(); ++y) {
    // Buffer rows are packed tightly, width * 4 bytes each, because the copy leaves
    // bufferRowLength at 0; only the first three bytes of each texel are written.
    const u8* t = m.bytes + u64(y) * width * 4;
    for (u32 x = 0; x < width; ++x, t += 4) {
      row[x * 3 + 0] = t[0];
      row[x * 3 + 1] = t[1];
      row[x * 3 + 2] = t[2];
    }
    f.write(row.data(), row.size());
  }
  return f.close();
}

bool write_raw(const Scratch& s, u32 width, u32 height, u32 format, u64 frame, u64 id) {
  Mapped m(s.buffer_memory);
  if (!m.bytes) return false;
  tools::DiagFile f;
  if (!f.open(frames_path(frame, id, "raw"), "wb", "nvn: dump")) return false;
  // The header is three u32 values in host byte order, 12 bytes in all.
  const u32 header[3] = {width, height, format};
  f.write(header, sizeof header);
  // The body is always width * height * 4 bytes, the scratch buffer's size, whatever `format` is.
  f.write(m.bytes, u64(width) * height * 4);
  return f.close();
}

void record_scratch_copy(VkCommandBuffer cb, const GpuImage& image, const Region& r, const Scratch& s, bool raw) {
  const VkImageSubresourceLayers colour = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  VkBufferImageCopy copy{};
  copy.imageSubresource = colour;
  copy.imageExtent = {r.w, r.h, 1};
  if (raw) {
    // The raw copy reads the region straight from the source image, so the texels reach the buffer
    // in the source's own format.
    copy.imageOffset = {s32(r.x), s32(r.y), 0};
    p_vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.buffer, 1, &copy);
  } else {
    // Moving from UNDEFINED drops the scratch image's old contents; the blit then writes the
    // region that is copied out.
    scratch_barrier(cb, s, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageBlit blit{};
    blit.srcSubresource = colour;
    blit.srcOffsets[0] = {s32(r.x), s32(r.y), 0};
    blit.srcOffsets[1] = {s32(r.x + r.w), s32(r.y + r.h), 1};
    blit.dstSubresource = colour;
    // The destination starts at 0,0 and has the region's size, so the nearest-filtered blit only
    // converts the format and does not scale.
    blit.dstOffsets[1] = {s32(r.w), s32(r.h), 1};
    p_vkCmdBlitImage(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    // The image is moved back to TRANSFER_SRC so it can be read by the copy; here copy.imageOffset
    // stays 0,0, where the blit placed the region.
    scratch_barrier(cb, s, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    p_vkCmdCopyImageToBuffer(cb, s.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.buffer, 1, &copy);
  }
  // The host reads the buffer after the fence: make the copy visible to it.
  VkBufferMemoryBarrier host{};
  host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  host.srcQueueFamilyIndex = host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  host.buffer = s.buffer;
  host.size = VK_WHOLE_SIZE;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &host, 0,
                         nullptr);
}

}  // namespace nx::nvn
