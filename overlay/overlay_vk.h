// The overlay's Vulkan side as the present paths see it.
#pragma once
#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

struct ImDrawData;

namespace nx::overlay {

// Records the overlay over swapchain image `index` (left in PRESENT_SRC_KHR); true
// when something was recorded.
bool record(VkCommandBuffer cb, std::uint32_t index, const std::vector<VkImage>& images, VkFormat format,
            VkExtent2D extent);
// Drops the overlay's framebuffers and views: the swapchain is about to go (the
// caller waited for the device).
void release();
// Creates the Dear ImGui context on first use, with an atlas holding every glyph any
// text may use. `on_demand` leaves the atlas to build_frame, which builds what its
// frame needs: the main faces alone until a frame may draw more (the fallbacks' glyphs
// are most of the atlas's cost).
void ensure_context(bool on_demand = false);
// Builds one Dear ImGui frame for a width x height picture.
ImDrawData* build_frame(std::uint32_t width, std::uint32_t height);

}  // namespace nx::overlay
