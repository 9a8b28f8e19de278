// Scripted presses for player 0, read by the platform's pad read.
#pragma once

namespace nx::plat {

struct PadState;

// Adds the input script's presses to player 0's pad; nothing while no script is set.
void input_script(PadState& pad);

}  // namespace nx::plat
