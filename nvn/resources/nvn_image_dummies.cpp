// Sampled placeholders: a 1 x 1 image per (view type, depth compare), cleared once.
#include <map>
#include <utility>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_image.h"
#include "nvn/resources/nvn_image_views.h"
#include "platform/os/plat.h"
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
  const bool cube = type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  d.format = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
  d.aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
  d.layers = cube ? 6 : 1;
  if (!make_placeholder(d, type, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT)) return false;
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
