// Memory for a new image: device-local first, the reuse cache emptied and a retry on
// exhaustion, then a spill to shared GPU memory, else a back-off of the texture.
#pragma once
#include <vulkan/vulkan_core.h>

#include "runtime/types.h"

namespace nx::nvn {

struct GpuImage;
class Texture;

// NX_VRAM_IMAGE_BUDGET_GB in bytes (read once); 0 for no budget.
u64 simulated_image_memory_budget();
// Allocates memory for image.image. On failure the Vulkan image is destroyed, `image`
// cleared and the texture's back-off written; false.
bool place_image_memory(GpuImage& image, const VkMemoryRequirements& req, Texture& texture);
// The texture's back-off is active; an expired one is cleared.
bool image_backing_off(Texture& texture);

}  // namespace nx::nvn
