// The camera aspect on the frame-step page.
#pragma once
#include "runtime/types.h"

namespace nx::game {

// Writes the page's camera aspect when the size it follows changed since the last
// write: 16:9 once, or with NX_ORBEL_HORPLUS the game window's client size. Nothing
// without a page (the last size then stays).
void update_wide_aspect(u64 page);

}  // namespace nx::game
