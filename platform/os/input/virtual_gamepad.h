// A virtual gamepad that SDL lists like a real one, for the scripted test pad: the
// input poller finds and reads it through the same road as any controller.
#pragma once
#include <cstdint>
#include <string>

namespace nx::plat {

struct VirtualGamepad;

// Starts SDL's controller subsystem and attaches and opens a game-controller device named
// `name` with 6 axes and 26 buttons. Null with SDL's reason in `error` when either fails.
VirtualGamepad* virtual_gamepad_attach(const char* name, std::string& error);

// Sets all 26 buttons, then left x, left y and the two trigger axes (raw values), and
// lets SDL's joystick state take them.
void virtual_gamepad_send(VirtualGamepad* pad, const bool buttons[26], std::int16_t left_x, std::int16_t left_y,
                          std::int16_t left_trigger, std::int16_t right_trigger);

}  // namespace nx::plat
