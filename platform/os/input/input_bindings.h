// Key and button bindings as the input poller reads them.
#pragma once
#include "platform/os/settings/pc_settings.h"

namespace nx::plat {

// Copies the binding settings into what the poller reads.
void apply_input_bindings(const PcMenuState& s);

// What the poller reads, copied out of the atomics apply_input_bindings writes.
struct InputBindings {
  int device[4][16] = {};  // per gamepad slot: the physical input (0..15) of each action
  int keyboard[16] = {};   // virtual key per action, 0 unbound
  int player_device[4] = {};  // 0 automatic, 1 none, 2 keyboard, 3..6 gamepad slot 0..3
  bool keyboard_separate = false;
  int controller_preset = 0;
  int button_icons = 0;
};
InputBindings input_bindings();

}  // namespace nx::plat
