// Sampled placeholders: a 1 x 1 image per (view type, depth compare), cleared once.
#include <map>
#include <utility>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/plat.h"
#include "vk/vk_gen.h"

namespace nx::nvn {

using namespace nx::vk;

namespace {

using DummyKey = std::pair<u32, u8>;

// Lives until exit; only the map is freed then.
std::map<DummyKey, GpuImage>& dummies() {
  static std::map<DummyKey, GpuImage> map;
  return map;
}

bool make_dummy(VkCommandBuffer cb, GpuImage& d, VkImageViewType type, bool depth) {
  VkDevice device = vk_device();
  const bool cube = type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  const bool one_d = type == VK_IMAGE_VIEW_TYPE_1D || type == VK_IMAGE_VIEW_TYPE_1D_ARRAY;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = type == VK_IMAGE_VIEW_TYPE_3D ? VK_IMAGE_TYPE_3D : one_d ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
  info.format = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {1, 1, 1};
  info.mipLevels = 1;
  info.arrayLayers = cube ? 6 : 1;
  if (cube) info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateImage(device, &info, nullptr, &d.image) != VK_SUCCESS) {
    d.image = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req{};
  p_vkGetImageMemoryRequirements(device, d.image, &req);
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  p_vkAllocateMemory(device, &alloc, nullptr, &d.memory);
  p_vkBindImageMemory(device, d.image, d.memory, 0);
  d.format = info.format;
  d.aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  d.layers = info.arrayLayers;
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = d.image;
  view.viewType = type;
  view.format = d.format;
  view.subresourceRange = {d.aspect, 0, 1, 0, d.layers};
  p_vkCreateImageView(device, &view, nullptr, &d.view);
  const VkImageSubresourceRange range{d.aspect, 0, 1, 0, d.layers};
  transition(cb, d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  if (depth) {
    const VkClearDepthStencilValue value{1.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, d.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
  } else {
    VkClearColorValue value{};
    if (plat::env("NX_DUMMY_MAGENTA")) value.float32[0] = value.float32[2] = value.float32[3] = 1.0f;
    p_vkCmdClearColorImage(cb, d.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &range);
  }
  transition(cb, d, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  return true;
}

}  // namespace

VkImageView dummy_view(VkCommandBuffer cb, const ImageShape& shape) {
  const VkImageViewType type = view_type(shape);
  const bool depth = shape.depth == 1;
  auto [it, fresh] = dummies().try_emplace(DummyKey{u32(type), u8(depth)});
  GpuImage& d = it->second;
  if (fresh) {
    d = GpuImage{};
    d.aspect = 0;
    d.levels = d.layers = d.depth = 0;
    d.scale = 0.0f;
    d.view_type = VkImageViewType(0);
    d.mutable_format = 0;
    make_dummy(cb, d, type, depth);
  }
  return d.view;
}

bool dummy_ready(const ImageShape& shape) {
  auto it = dummies().find(DummyKey{u32(view_type(shape)), u8(shape.depth == 1)});
  return it != dummies().end() && it->second.image;
}

}  // namespace nx::nvn
