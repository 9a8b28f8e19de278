// The game's hooks on the guest's own Vulkan renderer.
#pragma once

namespace nx::game {

// When the guest creates its own Vulkan instance.
void renderer_start();
// On each of the guest's own Vulkan presents.
void first_frame();

}  // namespace nx::game
