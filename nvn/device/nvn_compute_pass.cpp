/*
 * Thin builders for the Vulkan objects of small compute passes, all made on vk_device(); each
 * returns VK_NULL_HANDLE or false when creation fails. make_compute_pass sets up the common shape:
 * a sampled image at binding 0, a storage image at binding 1, one push-constant range and a
 * compute pipeline with entry point "main". make_pair_pool, allocate_set and write_pair_set
 * provide and fill descriptor sets of that same two-binding shape. make_work_image supplies an
 * RGBA8 image usable at both bindings, and the storage-buffer helpers do the same job for up to
 * four buffer bindings.
 */
#include "nvn/device/nvn_compute_pass.h"

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/device_image.h"
#include "vk/vk_gen.h"
#include "vk/vk_objects.h"

namespace nx::nvn {

using namespace nx::vk;

VkShaderModule make_shader_module(const u32* spirv, u64 bytes) {
  return vk::make_shader_module(vk_device(), spirv, bytes);
}

// One descriptor set layout and one push-constant range, starting at offset 0 and covering
// push_bytes, visible to the given stages.
VkPipelineLayout make_pipeline_layout(VkDescriptorSetLayout set_layout, VkShaderStageFlags stages, u32 push_bytes) {
  const VkPushConstantRange range{stages, 0, push_bytes};
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = 1;
  info.pSetLayouts = &set_layout;
  info.pushConstantRangeCount = 1;
  info.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (p_vkCreatePipelineLayout(vk_device(), &info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
  return layout;
}

VkPipeline make_compute_pipeline(VkPipelineLayout layout, VkShaderModule module, VkPipelineCache cache,
                                 VkResult* result) {
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // result, when given, gets the raw VkResult so a caller can tell failure causes apart; any
  // non-success returns a null handle.
  const VkResult r = p_vkCreateComputePipelines(vk_device(), cache, 1, &info, nullptr, &pipeline);
  if (result) *result = r;
  return r == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
}

// Bindings 0 to count-1, one storage buffer each, compute stage only. A count above 4 returns
// VK_NULL_HANDLE without calling Vulkan.
VkDescriptorSetLayout make_storage_buffer_set_layout(u32 count) {
  VkDescriptorSetLayoutBinding bindings[4]{};
  if (count > 4) return VK_NULL_HANDLE;
  for (u32 i = 0; i < count; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = count;
  set_info.pBindings = bindings;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorSetLayout(vk_device(), &set_info, nullptr, &layout) != VK_SUCCESS) return VK_NULL_HANDLE;
  return layout;
}

// buffers[i] goes to binding i, matching make_storage_buffer_set_layout. A count above 4 returns
// without writing anything.
void write_storage_buffer_set(VkDescriptorSet set, const VkDescriptorBufferInfo* buffers, u32 count) {
  VkWriteDescriptorSet writes[4]{};
  if (count > 4) return;
  for (u32 i = 0; i < count; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    writes[i].pBufferInfo = &buffers[i];
  }
  p_vkUpdateDescriptorSets(vk_device(), count, writes, 0, nullptr);
}

bool make_compute_pass(ComputePass& pass, const u32* spirv, u64 bytes, u32 push_bytes) {
  VkDevice device = vk_device();
  VkDescriptorSetLayoutBinding bindings[2] = {};
  bindings[0].binding = 0;
  bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  bindings[0].descriptorCount = 1;
  bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  bindings[1] = bindings[0];
  bindings[1].binding = 1;
  bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 2;
  set_info.pBindings = bindings;
  // If a later step fails, pass keeps whatever was already created.
  if (p_vkCreateDescriptorSetLayout(device, &set_info, nullptr, &pass.set_layout) != VK_SUCCESS) return false;
  pass.layout = make_pipeline_layout(pass.set_layout, VK_SHADER_STAGE_COMPUTE_BIT, push_bytes);
  if (!pass.layout) return false;
  VkShaderModule module = make_shader_module(spirv, bytes);
  if (!module) return false;
  VkPipeline pipeline = make_compute_pipeline(pass.layout, module, VK_NULL_HANDLE);
  // The module is needed only while the pipeline is created, so it is destroyed whether or not
  // that succeeded.
  p_vkDestroyShaderModule(device, module, nullptr);
  if (!pipeline) return false;
  pass.pipeline = pipeline;
  return true;
}

VkSampler make_linear_sampler() {
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  // Nearest mip mode with maxLod 0 samples only the top level. Clamped addressing keeps filtering
  // at the borders from wrapping to the opposite edge.
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.maxLod = 0.0f;
  VkSampler sampler = VK_NULL_HANDLE;
  if (p_vkCreateSampler(vk_device(), &info, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
  return sampler;
}

VkImageView make_colour_view(VkImage image, VkFormat format) {
  return vk::make_colour_view(vk_device(), image, format);
}

// Sized for `sets` sets of the pair layout: with sets = 3 it holds 3 combined image samplers and 3
// storage images.
VkDescriptorPool make_pair_pool(u32 sets) {
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, sets},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, sets}};
  VkDescriptorPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  info.maxSets = sets;
  info.poolSizeCount = 2;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorPool(vk_device(), &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pool;
}

VkDescriptorSet allocate_set(VkDescriptorPool pool, VkDescriptorSetLayout layout) {
  VkDescriptorSetAllocateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  info.descriptorPool = pool;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (p_vkAllocateDescriptorSets(vk_device(), &info, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
  return set;
}

void write_pair_set(VkDescriptorSet set, VkSampler sampler, VkImageView sampled, VkImageLayout sampled_layout,
                    VkImageView storage) {
  // The storage image must be in GENERAL layout when the set is used; the sampled image's layout
  // is whatever the caller passes.
  VkDescriptorImageInfo images[2] = {{sampler, sampled, sampled_layout},
                                     {VK_NULL_HANDLE, storage, VK_IMAGE_LAYOUT_GENERAL}};
  VkWriteDescriptorSet writes[2] = {};
  for (u32 i = 0; i < 2; ++i) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = set;
    writes[i].dstBinding = i;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = i == 0 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[i].pImageInfo = &images[i];
  }
  p_vkUpdateDescriptorSets(vk_device(), 2, writes, 0, nullptr);
}

bool make_work_image(GpuImage& g, VkExtent2D extent) {
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {extent.width, extent.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Reset first, so that on failure destroy_work_image touches only handles made here.
  g = GpuImage{};
  bool ok = make_device_image(info, g);
  if (ok) {
    g.view = make_colour_view(g.image, VK_FORMAT_R8G8B8A8_UNORM);
    ok = g.view != VK_NULL_HANDLE;
  }
  if (!ok) {
    destroy_work_image(g);
    return false;
  }
  // Format, size and layout are filled in only on success. The layout starts UNDEFINED, so the
  // image needs a transition before it is sampled or stored to.
  g.format = VK_FORMAT_R8G8B8A8_UNORM;
  g.width = extent.width;
  g.height = extent.height;
  g.storage = 1;
  g.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

// Each handle is checked and then cleared, so a partly built image can be passed and a second call
// does nothing. The view goes before its image, and the image before its memory.
void destroy_work_image(GpuImage& g) {
  VkDevice device = vk_device();
  if (g.view) p_vkDestroyImageView(device, g.view, nullptr);
  if (g.image) p_vkDestroyImage(device, g.image, nullptr);
  if (g.memory) p_vkFreeMemory(device, g.memory, nullptr);
  g.view = VK_NULL_HANDLE;
  g.image = VK_NULL_HANDLE;
  g.memory = VK_NULL_HANDLE;
}

}  // namespace nx::nvn
