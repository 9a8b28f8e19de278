// The play tools' pad step: inactive, so npad 0 passes through unchanged.
#include "tools/play.h"

namespace nx::play {

void pad(nx::plat::PadState&) {}

}  // namespace nx::play
