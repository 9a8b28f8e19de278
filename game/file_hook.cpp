// The game's file-open hook; nothing of the supported game needs it yet.
#include "game/file_hook.h"

namespace nx::game {

void file_opened(const char*) {}

}  // namespace nx::game
