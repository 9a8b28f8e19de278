// The game window. Until the window thread exists, presents have no metrics to feed.
#include "platform/game_window.h"

namespace nx::plat {

void overlay_presented(std::uint64_t) {}

}  // namespace nx::plat
