// The pieces the present path's compute passes (FXAA, FSR 1) share: a pipeline over a
// set of one sampled and one storage image, their pool and sets, and the RGBA8 work
// images they write.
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

// Set layout (binding 0 combined image sampler, binding 1 storage image), pipeline
// layout with `push_bytes` of compute push constants, and the pipeline from the SPIR-V.
bool make_compute_pass(ComputePass& pass, const u32* spirv, u64 bytes, u32 push_bytes);
// Linear min and mag filter, clamp to edge, no mip levels.
VkSampler make_linear_sampler();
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
