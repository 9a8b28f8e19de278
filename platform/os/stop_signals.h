// SIGINT and SIGTERM end the game as closing its window does; a second one ends it at once.
#pragma once

namespace nx::plat {

// Blocks SIGINT and SIGTERM on the calling thread, so every thread started from it
// (and every thread those start) leaves them to one waiting thread, which it starts.
// Call first thing at program entry, before any other thread exists. A signal the
// program was started with ignored (nohup, a shell's background job) stays ignored.
void install_stop_signals();

}  // namespace nx::plat
