// What the runtime does for the game between its initialisers and its nnMain.
#include "game/after_init.h"

#include "game/frame_step.h"
#include "game/frame_step_page.h"
#include "game/quit_game.h"
#include "game/seed_guard.h"
#include "game/widescreen.h"

namespace nx::game {

void after_init() {
  init_frame_step(main_frame_step_page());
  widescreen_init();
  orbel::menu_init();
  orbel::seed_guard_init();
}

}  // namespace nx::game
