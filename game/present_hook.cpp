#include "game/present_hook.h"

namespace nx::game {

// Nothing of the game follows its presents yet.
void frame_presented(u64, int) {}

}  // namespace nx::game
