#include "game/uw_target.h"

namespace nx::nvn {

// Ultrawide rendering is never on yet: nothing is widened.
bool uw_is_target(const Texture&) { return false; }

}  // namespace nx::nvn
