#include "tests/support/present_fixture.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/resources/nvn_image.h"
#include "tests/support/device_start.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

VkCommandBuffer begin_work() {
  EXPECT_TRUE(nvn::begin(false));
  return nvn::sync_cb();
}

void end_work() {
  if (nvn::async_gpu()) {
    nvn::frame_submit(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, true);
    nvn::frame_wait_all();
  } else {
    EXPECT_TRUE(nvn::end_and_wait(VK_NULL_HANDLE, VK_NULL_HANDLE));
  }
}

const u8* quadrant_colour(u32 x, u32 y, u32 w, u32 h) {
  static const u8 k[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  return k[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

namespace {
u32 g_fill_w = 0, g_fill_h = 0;
void quadrants(u32 x, u32 y, u8* d) {
  const u8* c = quadrant_colour(x, y, g_fill_w, g_fill_h);
  d[0] = c[0];
  d[1] = c[1];
  d[2] = c[2];
  d[3] = 255;
}
}  // namespace

void make_quadrants(u64 handle, u32 w, u32 h) {
  g_fill_w = w;
  g_fill_h = h;
  make_picture(handle, w, h, quadrants);
}

Picture read_image(nvn::GpuImage& image) {
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = u64(image.width) * image.height * 4;
  info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  EXPECT_EQ(p_vkCreateBuffer(nvn::vk_device(), &info, nullptr, &buffer), VK_SUCCESS);
  VkMemoryRequirements req{};
  p_vkGetBufferMemoryRequirements(nvn::vk_device(), buffer, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  EXPECT_EQ(p_vkAllocateMemory(nvn::vk_device(), &alloc, nullptr, &memory), VK_SUCCESS);
  p_vkBindBufferMemory(nvn::vk_device(), buffer, memory, 0);
  VkCommandBuffer cb = begin_work();
  nvn::transition(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image.width, image.height, 1};
  p_vkCmdCopyImageToBuffer(cb, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &copy);
  end_work();
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgb.resize(u64(p.width) * p.height * 3);
  void* mapped = nullptr;
  p_vkMapMemory(nvn::vk_device(), memory, 0, VK_WHOLE_SIZE, 0, &mapped);
  const u8* s = static_cast<const u8*>(mapped);
  for (u64 i = 0; i < u64(p.width) * p.height; ++i) std::memcpy(&p.rgb[i * 3], s + i * 4, 3);
  p_vkUnmapMemory(nvn::vk_device(), memory);
  p_vkDestroyBuffer(nvn::vk_device(), buffer, nullptr);
  p_vkFreeMemory(nvn::vk_device(), memory, nullptr);
  return p;
}

void make_picture(u64 handle, u32 w, u32 h, void (*fill)(u32 x, u32 y, u8* rgba), u32 nvn_format) {
  start_device();
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::Texture& t = nvn::make<nvn::Texture>(handle);
  t.target = 1;
  t.format = nvn_format;
  t.levels = 1;
  t.width = w;
  t.height = h;
  t.depth = 1;
  nvn::GpuImage* image = nvn::image_of(handle);
  ASSERT_NE(image, nullptr) << run_log();
  // Four clears of a staging copy would need four images: copy from host bytes instead.
  const u64 bytes = u64(w) * h * 4;
  VkCommandBuffer cb = begin_work();
  nvn::Upload up = nvn::upload_alloc(bytes, 16);
  ASSERT_NE(up.buffer, VK_NULL_HANDLE);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) fill(x, y, up.host + (u64(y) * w + x) * 4);
  nvn::transition(cb, *image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy{};
  copy.bufferOffset = up.offset;
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {w, h, 1};
  p_vkCmdCopyBufferToImage(cb, up.buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  end_work();
}

}  // namespace nx::test
