// The game adaptation's hooks on the guest's own Vulkan use.
#pragma once

namespace nx::game {

// The guest creates its own Vulkan instance. Nothing to do for this game.
void renderer_start();
// The guest presents through its own Vulkan swapchain. Nothing to do for this game.
void first_frame();

}  // namespace nx::game
