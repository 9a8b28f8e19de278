/*
 * Frees upload and retired-image memory before an immediate exit, and builds and records a
 * one-work-group compute pipeline that fills a storage buffer. make() creates the descriptor set
 * layout, then the pipeline layout over it, then the pipeline from the embedded shader kFillComp,
 * and keeps the three handles in FillPipeline's fields. record() needs those handles, so it must
 * only follow a make() that returned true. It takes a descriptor set for set_layout, points
 * binding 0 at the caller's buffer range, and records the bind and dispatch into the caller's
 * command buffer.
 */
#include "tests/vk_device/vk_fixture.h"

#include <mutex>

#include "fill_comp.h"
#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_upload.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/resources/image_memory.h"
#include "tests/support/end_at_once.h"
#include "vk/vk_gen.h"

namespace nx::test {

using namespace nx::vk;

// The device is never destroyed: the upload buffer and the retired buffers of their own
// are most of the live heap at exit (a gigabyte where uploads passed the ring), and the
// AddressSanitizer lane's leak check walked all of it, several seconds an entry alone.
// Given back, the check still sees every other allocation.
void before_end_at_once() {
  // The mutex is recursive, so a thread that already holds the GPU lock can call this without
  // deadlocking.
  std::lock_guard<std::recursive_mutex> lock(nvn::gpu_lock());
  nvn::release_upload_buffer();
  // Retired images are freed only when a device exists; with async_gpu() the bound is the
  // completed frame, otherwise ~0ull, the largest 64-bit value.
  if (nvn::vk_device()) nvn::free_retired_images(nvn::async_gpu() ? nvn::frame_completed() : ~0ull);
}

bool FillPipeline::make() {
  VkDevice device = nvn::vk_device();
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo set_info{};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (p_vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout) != VK_SUCCESS) return false;
  VkPipelineLayoutCreateInfo layout_info{};
  layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
  if (p_vkCreatePipelineLayout(device, &layout_info, nullptr, &layout) != VK_SUCCESS) return false;
  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan takes codeSize in bytes, so this is sizeof the whole array, not its element count.
  module_info.codeSize = sizeof kFillComp;
  module_info.pCode = kFillComp;
  VkShaderModule module = VK_NULL_HANDLE;
  if (p_vkCreateShaderModule(device, &module_info, nullptr, &module) != VK_SUCCESS) return false;
  VkComputePipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = module;
  info.stage.pName = "main";
  info.layout = layout;
  VkResult r = p_vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
  // The module is needed only while the pipeline is created, so it is destroyed whether creation
  // succeeded or failed.
  p_vkDestroyShaderModule(device, module, nullptr);
  return r == VK_SUCCESS;
}

bool FillPipeline::record(VkCommandBuffer cb, VkBuffer buffer, unsigned long long offset) {
  VkDescriptorSet set = nvn::descriptor_set(set_layout);
  if (!set) return false;
  // 256 bytes is the 64 four-byte words the shader writes; Vulkan requires offset to be a multiple
  // of the device's minimum storage-buffer offset alignment.
  VkDescriptorBufferInfo buffer_info{buffer, offset, 256};
  VkWriteDescriptorSet write{};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  write.pBufferInfo = &buffer_info;
  p_vkUpdateDescriptorSets(nvn::vk_device(), 1, &write, 0, nullptr);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  // A single work group, as the header describes.
  p_vkCmdDispatch(cb, 1, 1, 1);
  return true;
}

}  // namespace nx::test
