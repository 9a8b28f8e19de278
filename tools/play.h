// The play tools' hooks that other subsystems call.
#pragma once
#include <string>

namespace nx::play {

// Told of every guest file opened successfully (the path as the game passed it);
// called with the file-system lock held, so it must not call file functions.
void file_opened(const std::string& guest_path);

}  // namespace nx::play
