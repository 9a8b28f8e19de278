// Scripted presses for player 0, read by the platform's pad read.
#pragma once

namespace nx::plat {

struct PadState;

// Adds the input script's presses to player 0's pad (NX_INPUT_SCRIPT) and records what
// the player pressed (NX_INPUT_RECORD=1); nothing while neither is set.
void input_script(PadState& pad);

}  // namespace nx::plat
