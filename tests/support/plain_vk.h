// Plain Vulkan building blocks for recording the synthetic game's scenes without the
// replay (the tests' reference pictures, the benchmarks' anchors), on the replay's device.
#pragma once
#include <initializer_list>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::test::plain {

// A Vulkan info structure, zeroed, of its type.
template <class T>
T info_of(VkStructureType type) {
  T v{};
  v.sType = type;
  return v;
}

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// A square 2D image of one level in device-local memory, with a view of `aspect`.
bool make_image(Image& im, VkFormat format, u32 size, VkImageUsageFlags usage,
                VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT);
void free_image(Image& im);

VkShaderModule make_module(const std::vector<u32>& words);
VkDescriptorSetLayout make_set_layout(std::initializer_list<VkDescriptorSetLayoutBinding> bindings);
VkDescriptorPool make_descriptor_pool(u32 sets, std::initializer_list<VkDescriptorPoolSize> sizes);
VkDescriptorSet allocate_set(VkDescriptorPool from, VkDescriptorSetLayout layout);

// Set 0 of the scene's programs: the support block at 0 (binding 0), vp_c3 (binding 4)
// and fp_c3 (binding 22) of `bytes` each at the given offsets, the last two of `type`.
void write_blocks(VkDescriptorSet set, VkBuffer buffer, u64 vertex_at, u64 fragment_at, u64 bytes,
                  VkDescriptorType type);
// Binding 0 as a combined image sampler.
void write_texture(VkDescriptorSet set, VkImageView view, VkSampler sampler);

// A pipeline of the scene's programs: the vertex layout of scene::Vertex (two vec4s),
// no culling, one RGBA8 colour target written whole.
struct PipelineShape {
  bool strip = true;
  // A fixed viewport of this size with y pointing up; 0: viewport and scissor dynamic.
  u32 viewport_size = 0;
  bool clip_minus_one = false;  // the guest's clip-space depth from -1 to 1
  bool depth = false;           // a D32 target, tested with LESS and written
};
VkPipeline make_pipeline(VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, const PipelineShape& shape);

}  // namespace nx::test::plain
