// The launcher as boot sees it.
#pragma once

namespace nx::launcher {

// Decides whether the game runs in this process: returns when it does, otherwise
// ends the process itself.
void run();

// With an ultrawide aspect profile, prepares the game's ultrawide layouts (ending the
// process with code 1 when that fails); otherwise returns at once.
void prepare_ultrawide_layouts();

}  // namespace nx::launcher
