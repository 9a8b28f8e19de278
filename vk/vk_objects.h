// Small Vulkan objects made the same way on any device: the bridge's present pass makes
// them on the game's device, the renderer on its own.
#pragma once
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace nx::vk {

// Null on failure.
VkShaderModule make_shader_module(VkDevice device, const std::uint32_t* spirv, std::uint64_t bytes);
// A 2D colour view of level 0, layer 0 of `image` in `format`; null on failure.
VkImageView make_colour_view(VkDevice device, VkImage image, VkFormat format);
// One colour attachment of `format`, loaded by `load` from an undefined layout and left
// ready to present; one subpass that waits for earlier colour output. Null on failure.
VkRenderPass make_present_render_pass(VkDevice device, VkFormat format, VkAttachmentLoadOp load);
// A pipeline of the two stages' "main" entries, without vertex input, with the plain
// states and one opaque colour attachment writing every channel, for `layout` and
// subpass 0 of `render_pass`. Null when a module is null or the creation fails; the
// modules stay the caller's.
VkPipeline make_plain_pipeline(VkDevice device, VkShaderModule vert, VkShaderModule frag, VkPipelineLayout layout,
                               VkRenderPass render_pass);

}  // namespace nx::vk
