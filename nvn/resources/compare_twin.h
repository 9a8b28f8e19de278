// Colour images sampled with a depth comparison (shadow maps rendered as colour): a D32
// twin of the image, refreshed from its first channel after each pass that wrote it, is
// sampled in its place.
#pragma once
#include <vulkan/vulkan_core.h>

namespace nx::nvn {

struct GpuImage;

// The image wants a twin for depth-compare sampling (NX_COMPARE_TWIN=0: never).
bool compare_twin_wanted(const GpuImage& image);
// The twin exists, matches the image and was refreshed since the image was last rendered.
bool compare_twin_ready(const GpuImage& image);
// The twin's view of `type`, made and refreshed as needed; null when it cannot be had
// (the caller then samples the image itself). Cube and 1D views have no twin.
VkImageView compare_twin_view(VkCommandBuffer cb, GpuImage& image, VkImageViewType type);
// Frees the twin of an image being destroyed: a later image at the same handle starts
// afresh.
void forget_compare_twin(const GpuImage& image);

}  // namespace nx::nvn
