// Draws a virtual swapchain image into a host swapchain image with one full-screen
// triangle, scaled to the host image and turned by the surface's pre-rotation. Used in
// place of the copy where surfaces are pre-rotated.
#pragma once
#include <array>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::vk {

// A 2x2 matrix by columns (a, b) and (c, d), then an offset (e, f), applied to the
// texture coordinate of the target.
using Turn = std::array<float, 6>;
inline constexpr Turn kIdentity = {1, 0, 0, 1, 0, 0};
inline constexpr Turn kRot90 = {0, -1, 1, 0, 0, 1};
inline constexpr Turn kRot180 = {-1, 0, 0, -1, 1, 1};
inline constexpr Turn kRot270 = {0, 1, -1, 0, 1, 0};

// The table for a surface transform; identity for anything but a plain rotation.
const Turn& turn_for(VkSurfaceTransformFlagBitsKHR transform);

class PresentPass {
 public:
  PresentPass() = default;
  PresentPass(const PresentPass&) = delete;
  PresentPass& operator=(const PresentPass&) = delete;
  PresentPass(PresentPass&& other) noexcept { *this = std::move(other); }
  // Takes over everything of `other` (whose own objects are freed first) and leaves
  // `other` empty.
  PresentPass& operator=(PresentPass&& other) noexcept;
  ~PresentPass() = default;  // the owner destroys it while its device lives

  // Makes the pass for `sources`; false on any failure (the caller then destroys).
  bool init(VkDevice device, VkFormat format, const std::vector<VkImage>& sources, bool linear);
  // (Re)makes the views and framebuffers of the host images; false on a failure.
  bool set_targets(const std::vector<VkImage>& targets, VkExtent2D extent, VkSurfaceTransformFlagBitsKHR transform);
  // Draws sources[source] into targets[target]; the target ends in PRESENT_SRC_KHR.
  // False, with nothing recorded, for an index out of range or a pass not in use.
  bool record(VkCommandBuffer cb, u32 source, u32 target) const;
  // Frees everything and leaves the pass empty; harmless on an empty pass.
  void destroy();

  bool in_use() const { return pipeline_ != VK_NULL_HANDLE; }
  VkDevice device() const { return device_; }
  std::size_t target_count() const { return framebuffers_.size(); }
  const Turn& transform() const { return transform_; }

 private:
  void drop_targets();
  void forget();  // every field back to an empty pass's, nothing freed

  VkDevice device_ = VK_NULL_HANDLE;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  std::vector<VkImage> sources_;
  std::vector<VkImageView> source_views_;
  std::vector<VkDescriptorSet> sets_;
  std::vector<VkImageView> target_views_;
  std::vector<VkFramebuffer> framebuffers_;
  VkExtent2D extent_{};
  Turn transform_ = kIdentity;
};

}  // namespace nx::vk
