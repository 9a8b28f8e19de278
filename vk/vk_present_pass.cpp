// The present pass: a render pass whose one attachment ends in PRESENT_SRC_KHR, an
// immutable sampler, one descriptor set per source and one framebuffer per target. The
// vertex shader turns the texture coordinate, so the picture lands upright on a
// pre-rotated surface.
#include "vk/vk_present_pass.h"

#include <utility>

#include "vk/vk_gen.h"
#include "vk/vk_objects.h"

#include "present_frag.h"
#include "present_vert.h"

namespace nx::vk {

namespace {

// Transitions the whole single mip, single layer colour image between the two layouts, making the
// given writes visible to the given reads. The access masks and stages come from the caller, so
// each direction in record passes its own pair.
void source_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                    VkAccessFlags dst, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Only the three rotations get their own Turn. Identity, the mirrored transforms and any other
// value fall to kIdentity, so those surfaces get no turn.
const Turn& turn_for(VkSurfaceTransformFlagBitsKHR transform) {
  switch (transform) {
    case VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR:
      return kRot90;
    case VK_SURFACE_TRANSFORM_ROTATE_180_BIT_KHR:
      return kRot180;
    case VK_SURFACE_TRANSFORM_ROTATE_270_BIT_KHR:
      return kRot270;
    default:
      return kIdentity;
  }
}

// Frees this object's Vulkan objects before taking the other's handles, then clears the other with
// forget rather than destroy. Its later destroy then sees a null device and cannot free what this
// object now owns. The self-check keeps destroy from freeing the handles about to be copied.
PresentPass& PresentPass::operator=(PresentPass&& other) noexcept {
  if (this == &other) return *this;
  destroy();
  device_ = other.device_;
  format_ = other.format_;
  render_pass_ = other.render_pass_;
  set_layout_ = other.set_layout_;
  layout_ = other.layout_;
  pipeline_ = other.pipeline_;
  sampler_ = other.sampler_;
  pool_ = other.pool_;
  sources_ = std::move(other.sources_);
  source_views_ = std::move(other.source_views_);
  sets_ = std::move(other.sets_);
  target_views_ = std::move(other.target_views_);
  framebuffers_ = std::move(other.framebuffers_);
  extent_ = other.extent_;
  transform_ = other.transform_;
  other.forget();
  return *this;
}

// Resets every member without destroying anything. It is only correct once the handles are freed
// or owned elsewhere, as after destroy or a move.
void PresentPass::forget() {
  device_ = VK_NULL_HANDLE;
  format_ = VK_FORMAT_UNDEFINED;
  render_pass_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
  layout_ = VK_NULL_HANDLE;
  pipeline_ = VK_NULL_HANDLE;
  sampler_ = VK_NULL_HANDLE;
  pool_ = VK_NULL_HANDLE;
  sources_.clear();
  source_views_.clear();
  sets_.clear();
  target_views_.clear();
  framebuffers_.clear();
  extent_ = {};
  transform_ = kIdentity;
}

// Calling destroy first lets init be repeated without leaking the previous objects. On any failure
// it returns false, leaving whatever was already made in the members. The caller's next destroy or
// init frees those objects.
bool PresentPass::init(VkDevice device, VkFormat format, const std::vector<VkImage>& sources, bool linear) {
  destroy();
  device_ = device;
  format_ = format;
  sources_ = sources;

  render_pass_ = make_present_render_pass(device, format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  if (!render_pass_) return false;

  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // `linear` picks bilinear filtering, otherwise nearest. Clamping keeps edge texels from wrapping
  // when the picture is scaled.
  si.magFilter = si.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (p_vkCreateSampler(device, &si, nullptr, &sampler_) != VK_SUCCESS) {
    sampler_ = VK_NULL_HANDLE;
    return false;
  }

  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  // The sampler is baked into the layout as immutable, so it must exist before this layout. Vulkan
  // then ignores the sampler given in each descriptor write.
  binding.pImmutableSamplers = &sampler_;
  VkDescriptorSetLayoutCreateInfo sl{};
  sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  sl.bindingCount = 1;
  sl.pBindings = &binding;
  if (p_vkCreateDescriptorSetLayout(device, &sl, nullptr, &set_layout_) != VK_SUCCESS) {
    set_layout_ = VK_NULL_HANDLE;
    return false;
  }

  // The push constant range is exactly one Turn for the vertex stage, matching the push in record.
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Turn)};
  VkPipelineLayoutCreateInfo pl{};
  pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &set_layout_;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  if (p_vkCreatePipelineLayout(device, &pl, nullptr, &layout_) != VK_SUCCESS) {
    layout_ = VK_NULL_HANDLE;
    return false;
  }

  const VkShaderModule vert = make_shader_module(device, k_present_vert, sizeof k_present_vert);
  const VkShaderModule frag = make_shader_module(device, k_present_frag, sizeof k_present_frag);
  pipeline_ = make_plain_pipeline(device, vert, frag, layout_, render_pass_);
  // The modules are only needed while the pipeline is built, so they are freed whether or not that
  // succeeded.
  if (vert) p_vkDestroyShaderModule(device, vert, nullptr);
  if (frag) p_vkDestroyShaderModule(device, frag, nullptr);
  if (!pipeline_) return false;

  // Vulkan needs maxSets above zero, so a pass with no sources cannot get its pool.
  if (sources_.empty()) return false;
  // The pool is sized exactly, one combined image sampler per set. With three sources it holds
  // three sets and three descriptors.
  const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, u32(sources_.size())};
  VkDescriptorPoolCreateInfo dp{};
  dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dp.maxSets = u32(sources_.size());
  dp.poolSizeCount = 1;
  dp.pPoolSizes = &size;
  if (p_vkCreateDescriptorPool(device, &dp, nullptr, &pool_) != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return false;
  }
  std::vector<VkDescriptorSetLayout> layouts(sources_.size(), set_layout_);
  VkDescriptorSetAllocateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ds.descriptorPool = pool_;
  ds.descriptorSetCount = u32(layouts.size());
  ds.pSetLayouts = layouts.data();
  sets_.assign(sources_.size(), VK_NULL_HANDLE);
  if (p_vkAllocateDescriptorSets(device, &ds, sets_.data()) != VK_SUCCESS) {
    sets_.clear();
    return false;
  }
  // Each set i samples source i through its own view. The layout given in the write is the one
  // record moves the image into before drawing.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const VkImageView view = make_colour_view(device, sources_[i], format);
    if (!view) return false;
    source_views_.push_back(view);
    VkDescriptorImageInfo image{sampler_, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = sets_[i];
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &image;
    p_vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
  }
  return true;
}

// Framebuffers go before the views they were made with.
void PresentPass::drop_targets() {
  for (VkFramebuffer f : framebuffers_) p_vkDestroyFramebuffer(device_, f, nullptr);
  for (VkImageView v : target_views_) p_vkDestroyImageView(device_, v, nullptr);
  framebuffers_.clear();
  target_views_.clear();
}

// This needs a successful init for its device, format and render pass. Framebuffer i wraps
// targets[i], which is the index record's `target` refers to. Each framebuffer uses the same
// extent, and the transform is kept for every later record. If a view or framebuffer fails
// partway, the ones already made stay listed and are freed by the next drop_targets.
bool PresentPass::set_targets(const std::vector<VkImage>& targets, VkExtent2D extent,
                              VkSurfaceTransformFlagBitsKHR transform) {
  if (!device_ || !render_pass_) return false;
  drop_targets();
  extent_ = extent;
  transform_ = turn_for(transform);
  for (VkImage image : targets) {
    const VkImageView view = make_colour_view(device_, image, format_);
    if (!view) return false;
    target_views_.push_back(view);
    VkFramebufferCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fi.renderPass = render_pass_;
    fi.attachmentCount = 1;
    fi.pAttachments = &view;
    fi.width = extent.width;
    fi.height = extent.height;
    fi.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (p_vkCreateFramebuffer(device_, &fi, nullptr, &framebuffer) != VK_SUCCESS) return false;
    framebuffers_.push_back(framebuffer);
  }
  return true;
}

// Returns false without recording anything if init or set_targets has not succeeded or an index is
// out of range. The source is expected in PRESENT_SRC_KHR and is left in that layout again. That
// allows the same source to be recorded repeatedly.
bool PresentPass::record(VkCommandBuffer cb, u32 source, u32 target) const {
  if (!pipeline_ || source >= sets_.size() || target >= framebuffers_.size()) return false;
  const VkImage image = sources_[source];
  source_barrier(cb, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = render_pass_;
  begin.framebuffer = framebuffers_[target];
  begin.renderArea = {{0, 0}, extent_};
  p_vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  // The viewport and scissor cover the whole target, the same as the render area.
  const VkViewport viewport{0, 0, float(extent_.width), float(extent_.height), 0, 1};
  const VkRect2D scissor{{0, 0}, extent_};
  p_vkCmdSetViewport(cb, 0, 1, &viewport);
  p_vkCmdSetScissor(cb, 0, 1, &scissor);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &sets_[source], 0, nullptr);
  // The turn goes to the vertex shader, which rotates the texture coordinate to match the
  // surface's pre-rotation.
  p_vkCmdPushConstants(cb, layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Turn), transform_.data());
  // Three vertices with no vertex buffer bound, so positions come from the vertex shader alone.
  p_vkCmdDraw(cb, 3, 1, 0, 0);
  p_vkCmdEndRenderPass(cb);
  // Returns the source to the present layout after the fragment reads, ahead of any later use of
  // it.
  source_barrier(cb, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  return true;
}

// With no device there is nothing to free, so a never-initialised or moved-from object is left
// alone. Targets go first since their framebuffers use the render pass. Destroying the pool also
// frees the sets allocated from it.
void PresentPass::destroy() {
  if (!device_) return;
  drop_targets();
  for (VkImageView v : source_views_) p_vkDestroyImageView(device_, v, nullptr);
  if (pool_) p_vkDestroyDescriptorPool(device_, pool_, nullptr);
  if (pipeline_) p_vkDestroyPipeline(device_, pipeline_, nullptr);
  if (layout_) p_vkDestroyPipelineLayout(device_, layout_, nullptr);
  if (set_layout_) p_vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
  if (sampler_) p_vkDestroySampler(device_, sampler_, nullptr);
  if (render_pass_) p_vkDestroyRenderPass(device_, render_pass_, nullptr);
  forget();
}

}  // namespace nx::vk
