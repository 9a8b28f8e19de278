/*
 * Builds small Vulkan objects on whatever device is passed in: shader modules, a 2D colour view, a
 * one-attachment render pass and a plain graphics pipeline. Each maker fills a zeroed create-info
 * on the stack, calls the matching p_vk* create function once, and turns any result other than
 * VK_SUCCESS into VK_NULL_HANDLE, so callers only test for null. make_plain_pipeline combines the
 * others: it takes two modules such as make_shader_module gives and a render pass such as
 * make_present_render_pass gives, and borrows its fixed-function states from PlainGraphicsStates.
 */
#include "vk/vk_objects.h"

#include "vk/vk_gen.h"
#include "vk/vk_plain_states.h"

namespace nx::vk {

// `bytes` goes straight into codeSize, so it counts bytes, not words of `spirv`: a 1024-word
// module is passed as 4096.
VkShaderModule make_shader_module(VkDevice device, const std::uint32_t* spirv, std::uint64_t bytes) {
  VkShaderModuleCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = bytes;
  info.pCode = spirv;
  VkShaderModule module = VK_NULL_HANDLE;
  // Positive non-success codes also yield null, not only errors.
  if (p_vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  return module;
}

VkImageView make_colour_view(VkDevice device, VkImage image, VkFormat format) {
  VkImageViewCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  // Colour aspect, base level 0, one level, base layer 0, one layer, so only the first layer of an
  // array image is seen; the zeroed components are identity swizzles.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (p_vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
  return view;
}

VkRenderPass make_present_render_pass(VkDevice device, VkFormat format, VkAttachmentLoadOp load) {
  VkAttachmentDescription colour{};
  colour.format = format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  colour.loadOp = load;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Starting from UNDEFINED accepts the image in any layout, and ending in PRESENT_SRC_KHR leaves
  // it ready for vkQueuePresentKHR without another barrier.
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  // Attachment index 0 is `colour`; the render pass itself does both layout transitions around the
  // subpass.
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  // Orders the subpass's colour writes, and the transition out of UNDEFINED, after colour output
  // submitted earlier; srcAccessMask stays 0 because only execution order is needed.
  VkSubpassDependency dep{};
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo rp{};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rp.attachmentCount = 1;
  rp.pAttachments = &colour;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  rp.dependencyCount = 1;
  rp.pDependencies = &dep;
  VkRenderPass pass = VK_NULL_HANDLE;
  if (p_vkCreateRenderPass(device, &rp, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pass;
}

VkPipeline make_plain_pipeline(VkDevice device, VkShaderModule vert, VkShaderModule frag, VkPipelineLayout layout,
                               VkRenderPass render_pass) {
  // Returns before any creation when a module is null; the modules are referenced, never destroyed
  // here.
  if (!vert || !frag) return VK_NULL_HANDLE;
  VkPipelineShaderStageCreateInfo stages[2]{};
  for (auto& s : stages) {
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vert;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = frag;
  // No bindings or attributes, so the vertex shader derives positions from built-ins such as the
  // vertex index.
  VkPipelineVertexInputStateCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  // `plain` has to outlive vkCreateGraphicsPipelines, since apply stores addresses of its members
  // in `gp`.
  const PlainGraphicsStates plain;
  VkPipelineColorBlendAttachmentState blend{};
  // blendEnable stays 0, so each fragment replaces the attachment's value in all four channels.
  blend.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  VkGraphicsPipelineCreateInfo gp{};
  gp.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gp.stageCount = 2;
  gp.pStages = stages;
  gp.pVertexInputState = &vi;
  plain.apply(gp);
  gp.pColorBlendState = &cb;
  // No depth-stencil state is set; the render passes made here have no depth attachment.
  gp.layout = layout;
  gp.renderPass = render_pass;
  gp.subpass = 0;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (p_vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gp, nullptr, &pipeline) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return pipeline;
}

}  // namespace nx::vk
