// File-open notices for the play tools; nothing to do while they are inactive.
#include "tools/play.h"

namespace nx::play {

void file_opened(const std::string&) {}

}  // namespace nx::play
