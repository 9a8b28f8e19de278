// The keyboard as the input poller sees it: keys held on the game window, kept by the
// window thread from its key events, and whether the game window has keyboard focus.
#pragma once

namespace nx::plat {

// Window thread: a key event of the game window (virtual key from its scancode).
void note_key(int virtual_key, bool down);
// Window thread: focus came or went; losing it releases every key.
void note_focus(bool focused);
// The key is held now; the generic Shift, Ctrl and Alt (16, 17, 18) count either side.
bool key_held(int virtual_key);
// The game window exists and has keyboard focus.
bool window_in_front();

}  // namespace nx::plat
