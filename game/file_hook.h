// The game's hook on guest file opens.
#pragma once
#include "game/guest_sites.h"

namespace nx::game {

// Told of every guest file opened successfully (the path as the game passed it),
// after the play tools; called with the file-system lock held, so it must not call
// file functions.
void file_opened(const char* guest_path);

// The first house scene's hold over `names`: holds the frame cap at 60 from its
// load-info file to the next other stage's or the first world-map music stream.
void scene_hold(const SceneNames& names, const char* guest_path);

}  // namespace nx::game
