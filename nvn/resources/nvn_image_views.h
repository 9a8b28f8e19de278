// Views of the images behind guest textures: sampled and storage views as shaders
// declare them, single-level attachment views, the view-format choice, and the
// placeholders that stand in where a texture cannot be viewed as asked.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/front/nvn_views.h"
#include "nvn/resources/gpu_image.h"
#include "nvn/resources/spirv_reflect.h"
#include "runtime/types.h"

namespace nx::nvn {

class Texture;

VkFormat view_format(const GpuImage& image, u32 nvn_view_format);
// In line: every sampled binding asks it.
inline VkImageViewType view_type(const ImageShape& s) {
  switch (s.dim) {
    case 0: return s.arrayed ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case 2: return VK_IMAGE_VIEW_TYPE_3D;
    case 3: return s.arrayed ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default: return s.arrayed ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
  }
}
// A placeholder view when the texture cannot be sampled as declared; `layout` gets the
// layout the view must be bound in.
VkImageView sampled_view(VkCommandBuffer cb, u64 texture, const ImageShape& shape, const ViewInfo* info,
                         VkImageLayout* layout);
// The view a sampled binding took last, with what it was made for: a draw that asks the
// same of the same image takes it again without looking it up. Views are only forgotten
// with their image, which raises view_generation(), so an unchanged generation also
// means no other image has taken this one's address since.
struct SampledMemo {
  u64 generation = 0;
  const GpuImage* image = nullptr;
  ViewInfo request{};
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_1D;
  VkImageView view = VK_NULL_HANDLE;
  // Whether the image's texels are integers in the requested format (their kind, 0: not),
  // known for this image under this generation.
  u64 kind_generation = 0;
  const GpuImage* kind_image = nullptr;
  u32 int_kind = 0;
};
// The same with the texture's object as get<Texture> finds it now (null: looked up) and a
// memo to take the view from or keep it in; contents and layout are made current either way.
VkImageView sampled_view(VkCommandBuffer cb, u64 texture, Texture* object, const ImageShape& shape,
                         const ViewInfo* info, VkImageLayout* layout, SampledMemo* memo);
// Always bound in GENERAL; a placeholder when there is no storage image.
VkImageView storage_view(VkCommandBuffer cb, u64 texture, const ImageShape& shape, const ViewInfo* info);
// One level and one layer for rendering; format 0 means the image's own.
VkImageView attachment_view(GpuImage& image, u32 level, u32 layer, VkFormat format);
// Destroys and forgets every cached view of the image (never its full view).
void forget_image_views(const GpuImage& image);
// Raised before any view or sampler that a descriptor set may name is destroyed: sets
// kept across submissions are dropped when it moved.
u64 view_generation();
void views_going();

// A 1 x 1 image of d.format, d.aspect and d.layers with memory and a view of `type`;
// false (no image) when the image cannot be made.
bool make_placeholder(GpuImage& d, VkImageViewType type, VkImageUsageFlags usage);
// Sampled placeholders, one per (view type, depth compare), made on first use.
VkImageView dummy_view(VkCommandBuffer cb, const ImageShape& shape);
bool dummy_ready(const ImageShape& shape);

}  // namespace nx::nvn
