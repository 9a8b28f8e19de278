// The game window's client size as other subsystems ask for it.
#pragma once

namespace nx::plat {

// The client size of the game window; 0 x 0 while no window has reported one.
void window_size(unsigned& w, unsigned& h);
// Called by the window thread whenever the client area changes size.
void set_window_size(unsigned w, unsigned h);

}  // namespace nx::plat
