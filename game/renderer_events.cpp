/*
 * Both hooks are empty: this game's own Vulkan use needs nothing.
 */
#include "game/renderer_events.h"

namespace nx::game {

void renderer_start() {}
void first_frame() {}

}  // namespace nx::game
