// The play tools' per-present step; nothing to do while they are inactive.
#include "tools/play.h"

namespace nx::play {

void frame() {}

}  // namespace nx::play
