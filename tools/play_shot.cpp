#include "tools/play.h"

namespace nx::play {

// No game events ask for screenshots yet.
bool take_shot(std::string&) { return false; }

}  // namespace nx::play
