// The game window. Until the window thread exists, presents have no metrics to feed.
#include "platform/game_window.h"

namespace nx::plat {

void overlay_presented(std::uint64_t) {}

// No window exists yet, so none is minimised.
bool window_minimized() { return false; }

}  // namespace nx::plat
