// The supported game needs nothing at its own Vulkan instance or presents.
#include "game/renderer_hooks.h"

namespace nx::game {

void renderer_start() {}
void first_frame() {}

}  // namespace nx::game
