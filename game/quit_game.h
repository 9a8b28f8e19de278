// Quit Game: the pause menu's quit entry and holding Minus on the title screen end the
// program, through replacements of two guest functions.
#pragma once
#include "game/guest_sites.h"

namespace nx::orbel {

// Installs both hooks over the game's own sites.
void menu_init();
// Installs both hooks over `sites`, unless the setting "quit_game" is exactly "0".
void install_quit_game(const game::QuitSites& sites);

}  // namespace nx::orbel
