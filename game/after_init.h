// The game adaptation's hook after the guest modules' initialisers.
#pragma once

namespace nx::game {

// Called once on the main guest thread, before the game's own nnMain.
void after_init();

}  // namespace nx::game
