// The game's hook on guest file opens.
#pragma once

namespace nx::game {

// Told of every guest file opened successfully (the path as the game passed it),
// after the play tools; called with the file-system lock held, so it must not call
// file functions.
void file_opened(const char* guest_path);

}  // namespace nx::game
