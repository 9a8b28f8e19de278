// The game window's client size as other subsystems ask for it.
#pragma once

namespace nx::plat {

// The client size of the game window; before it exists, the size it will have:
// the screen when the settings say full screen, else the stored size, else the default.
void window_size(unsigned& w, unsigned& h);
// The same answer as window_size.
void screen_size(unsigned& w, unsigned& h);
// Called by the window thread whenever the client area changes size.
void set_window_size(unsigned w, unsigned h);

}  // namespace nx::plat
