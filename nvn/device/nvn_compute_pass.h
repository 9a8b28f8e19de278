// The pieces the present path's compute passes (FXAA, FSR 1) share: a pipeline over a
// set of one sampled and one storage image, their pool and sets, and the RGBA8 work
// images they write; and the module, layout and compute pipeline steps the device's
// other fixed pipelines (ASTC decoder, dispatch clamp, present pass, start-up
// preparation) share. The replay's kept sets take their sets through allocate_set.
#pragma once
#include <vulkan/vulkan_core.h>

#include "nvn/resources/gpu_image.h"
#include "runtime/types.h"

namespace nx::nvn {

struct ComputePass {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
};

// Null on failure.
VkShaderModule make_shader_module(const u32* spirv, u64 bytes);
// One set layout and `push_bytes` of push constants seen by `stages`; null on failure.
VkPipelineLayout make_pipeline_layout(VkDescriptorSetLayout set_layout, VkShaderStageFlags stages, u32 push_bytes);
// Entry point "main" of `module`; null on failure, with the driver's answer in `result`.
VkPipeline make_compute_pipeline(VkPipelineLayout layout, VkShaderModule module, VkPipelineCache cache,
                                 VkResult* result = nullptr);

// Bindings 0..count-1, each one storage buffer seen by compute; null on failure.
VkDescriptorSetLayout make_storage_buffer_set_layout(u32 count);

// Writes `buffers` to bindings 0..count-1 of a set of make_storage_buffer_set_layout(count).
void write_storage_buffer_set(VkDescriptorSet set, const VkDescriptorBufferInfo* buffers, u32 count);

// Set layout (binding 0 combined image sampler, binding 1 storage image), pipeline
// layout with `push_bytes` of compute push constants, and the pipeline from the SPIR-V.
bool make_compute_pass(ComputePass& pass, const u32* spirv, u64 bytes, u32 push_bytes);
// Linear min and mag filter, clamp to edge, no mip levels.
VkSampler make_linear_sampler();
// A 2D colour view of level 0, layer 0 of `image` in `format`; null on failure.
VkImageView make_colour_view(VkImage image, VkFormat format);
// `sets` sets, each with one sampler and one storage image.
VkDescriptorPool make_pair_pool(u32 sets);
VkDescriptorSet allocate_set(VkDescriptorPool pool, VkDescriptorSetLayout layout);
void write_pair_set(VkDescriptorSet set, VkSampler sampler, VkImageView sampled, VkImageLayout sampled_layout,
                    VkImageView storage);
// 2D R8G8B8A8_UNORM, TRANSFER_SRC | SAMPLED | STORAGE, device-local, one colour view;
// false (with nothing left made) on any failure.
bool make_work_image(GpuImage& image, VkExtent2D extent);
void destroy_work_image(GpuImage& image);

}  // namespace nx::nvn
