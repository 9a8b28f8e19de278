#include "game/uw_cameras.h"

namespace nx::nvn {

// No camera records are rewritten yet: ultrawide rendering stops at the widened targets.
void uw_cameras(u64) {}

}  // namespace nx::nvn
