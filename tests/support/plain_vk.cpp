/*
 * Builds bare Vulkan objects on the device that nvn::vk_device returns, for tests that draw
 * without the nvn front end: square 2D images with their memory and views, shader modules,
 * descriptor set layouts, pools and sets, and graphics pipelines for dynamic rendering. The
 * creation helpers return the handle the driver call leaves and do not look at its VkResult,
 * whereas make_image reports with false. The descriptor writers expect a set whose layout has the
 * bindings they write, and make_pipeline takes modules and a layout made here.
 */
#include "tests/support/plain_vk.h"

#include "nvn/device/nvn_vk.h"
#include "nvn/front/nvn_support_buffer.h"
#include "tests/gamelib/data/scene_data.h"
#include "vk/vk_gen.h"

namespace nx::test::plain {

using namespace nx::vk;

// Creates the image, binds it at offset 0 to device-local memory picked by nvn::memory_type from
// the image's requirements, and makes a view; false at the first refused step, with the handles
// made so far left in im for free_image.
bool make_image(Image& im, VkFormat format, u32 size, VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  const VkDevice device = nvn::vk_device();
  auto info = info_of<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {size, size, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  if (p_vkCreateImage(device, &info, nullptr, &im.image) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(device, im.image, &req);
  auto alloc = info_of<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = nvn::memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (p_vkAllocateMemory(device, &alloc, nullptr, &im.memory) != VK_SUCCESS ||
      p_vkBindImageMemory(device, im.image, im.memory, 0) != VK_SUCCESS)
    return false;
  auto view = info_of<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = im.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = format;
  // Aspect, base level 0, one level, base layer 0, one layer: the whole image, which has exactly
  // one of each.
  view.subresourceRange = {aspect, 0, 1, 0, 1};
  return p_vkCreateImageView(device, &view, nullptr, &im.view) == VK_SUCCESS;
}

// Destroys the view before the image and frees the memory last, skipping null handles, so a
// half-made Image is released too; resetting im makes a second call do nothing.
void free_image(Image& im) {
  const VkDevice device = nvn::vk_device();
  if (im.view) p_vkDestroyImageView(device, im.view, nullptr);
  if (im.image) p_vkDestroyImage(device, im.image, nullptr);
  if (im.memory) p_vkFreeMemory(device, im.memory, nullptr);
  im = {};
}

VkShaderModule make_module(const std::vector<u32>& words) {
  auto info = info_of<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // codeSize is in bytes, four per SPIR-V word: 100 words give 400.
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule m = VK_NULL_HANDLE;
  p_vkCreateShaderModule(nvn::vk_device(), &info, nullptr, &m);
  return m;
}

// Vulkan reads the bindings only during the create call, so the caller's initializer_list need
// only live through it.
VkDescriptorSetLayout make_set_layout(std::initializer_list<VkDescriptorSetLayoutBinding> bindings) {
  auto info = info_of<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  info.bindingCount = u32(bindings.size());
  info.pBindings = bindings.begin();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  p_vkCreateDescriptorSetLayout(nvn::vk_device(), &info, nullptr, &l);
  return l;
}

// maxSets caps how many sets the pool hands out; sizes count the descriptors of each type across
// all of them.
VkDescriptorPool make_descriptor_pool(u32 sets, std::initializer_list<VkDescriptorPoolSize> sizes) {
  auto info = info_of<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  info.maxSets = sets;
  info.poolSizeCount = u32(sizes.size());
  info.pPoolSizes = sizes.begin();
  VkDescriptorPool p = VK_NULL_HANDLE;
  p_vkCreateDescriptorPool(nvn::vk_device(), &info, nullptr, &p);
  return p;
}

VkDescriptorSet allocate_set(VkDescriptorPool from, VkDescriptorSetLayout layout) {
  auto info = info_of<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  info.descriptorPool = from;
  info.descriptorSetCount = 1;
  info.pSetLayouts = &layout;
  VkDescriptorSet s = VK_NULL_HANDLE;
  p_vkAllocateDescriptorSets(nvn::vk_device(), &info, &s);
  return s;
}

// Writes three descriptors over one buffer: binding 0 as a uniform buffer over a
// nvn::SupportBuffer at offset 0, bindings 4 and 22 as type over bytes starting at vertex_at and
// fragment_at. The set's layout must declare those three bindings with matching types.
void write_blocks(VkDescriptorSet set, VkBuffer buffer, u64 vertex_at, u64 fragment_at, u64 bytes,
                  VkDescriptorType type) {
  const VkDescriptorBufferInfo infos[3] = {
      {buffer, 0, sizeof(nvn::SupportBuffer)}, {buffer, vertex_at, bytes}, {buffer, fragment_at, bytes}};
  const u32 bindings[3] = {0, 4, 22};
  VkWriteDescriptorSet writes[3];
  for (u32 k = 0; k < 3; ++k) {
    writes[k] = info_of<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[k].dstSet = set;
    writes[k].dstBinding = bindings[k];
    writes[k].descriptorCount = 1;
    // k is 0 only for the first write, so the support buffer stays a uniform buffer whatever type
    // is given.
    writes[k].descriptorType = k ? type : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[k].pBufferInfo = &infos[k];
  }
  p_vkUpdateDescriptorSets(nvn::vk_device(), 3, writes, 0, nullptr);
}

// The image must be in SHADER_READ_ONLY_OPTIMAL layout when the set is used, and the layout must
// have binding 0 as a combined image sampler.
void write_texture(VkDescriptorSet set, VkImageView view, VkSampler sampler) {
  const VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto w = info_of<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  w.dstSet = set;
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &image;
  p_vkUpdateDescriptorSets(nvn::vk_device(), 1, &w, 0, nullptr);
}

// Builds a two-stage pipeline, entry point main in each, with no culling, one sample and no
// blending into one R8G8B8A8_UNORM colour attachment, adding a D32_SFLOAT depth attachment with a
// less-than test only when shape.depth is set.
VkPipeline make_pipeline(VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, const PipelineShape& shape) {
  VkPipelineShaderStageCreateInfo stages[2] = {
      info_of<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      info_of<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  // One vertex stream with a stride of sizeof(scene::Vertex); locations 0 and 1 each read four
  // floats, at offsets 0 and 16.
  const VkVertexInputBindingDescription binding{0, sizeof(scene::Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
  const VkVertexInputAttributeDescription attrs[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                      {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
  auto input = info_of<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 2;
  input.pVertexAttributeDescriptions = attrs;
  auto assembly =
      info_of<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = shape.strip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto clip = info_of<VkPipelineViewportDepthClipControlCreateInfoEXT>(
      VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT);
  // With depth clip control, clip-space depth runs from -1 to 1 instead of 0 to 1; it is chained
  // onto the viewport state only when shape.clip_minus_one is set.
  clip.negativeOneToOne = VK_TRUE;
  const float size = float(shape.viewport_size);
  // A negative height starting at y = size flips the viewport so clip-space y points up: for a
  // viewport_size of 64 it starts at y 64 and spans -64.
  const VkViewport viewport{0, size, size, -size, 0, 1};
  const VkRect2D scissor{{0, 0}, {shape.viewport_size, shape.viewport_size}};
  auto vp = info_of<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  if (shape.clip_minus_one) vp.pNext = &clip;
  vp.viewportCount = vp.scissorCount = 1;
  const VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dyn = info_of<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dynamic;
  // A viewport_size of 0 leaves viewport and scissor to be set while recording, through the
  // dynamic state chained below; otherwise both are fixed to a square of that size.
  if (shape.viewport_size) {
    vp.pViewports = &viewport;
    vp.pScissors = &scissor;
  }
  auto raster =
      info_of<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1;
  auto ms = info_of<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = info_of<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  if (shape.depth) {
    ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
    ds.depthCompareOp = VK_COMPARE_OP_LESS;
  }
  // Blending stays off in the zero-initialised state; mask 0xf enables the R, G, B and A write
  // bits.
  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = 0xf;
  auto cbs = info_of<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cbs.attachmentCount = 1;
  cbs.pAttachments = &blend;
  const VkFormat colour = VK_FORMAT_R8G8B8A8_UNORM;
  // Chained on the create info instead of a render pass: the formats here must match the
  // attachments given when rendering begins.
  auto rendering = info_of<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &colour;
  if (shape.depth) rendering.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
  auto info = info_of<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.pNext = &rendering;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &vp;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &ms;
  info.pDepthStencilState = &ds;
  info.pColorBlendState = &cbs;
  if (!shape.viewport_size) info.pDynamicState = &dyn;
  info.layout = layout;
  VkPipeline p = VK_NULL_HANDLE;
  // No pipeline cache is used; the caller gets p as the call leaves it.
  p_vkCreateGraphicsPipelines(nvn::vk_device(), VK_NULL_HANDLE, 1, &info, nullptr, &p);
  return p;
}

}  // namespace nx::test::plain
