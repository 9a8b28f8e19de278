// Scripted presses for player 0, read by the platform's pad read.
#pragma once

namespace nx::plat {

struct PadState;

// Adds the input script's presses to player 0's pad (NX_INPUT_SCRIPT) and records what
// the player pressed (NX_INPUT_RECORD=1); nothing while neither is set.
void input_script(PadState& pad);

// True when NX_INPUT_RECORD=1: readers of player 0 then take their pad copy and this
// step as one, so an older copy is never recorded after a newer one.
bool input_recording();

}  // namespace nx::plat
