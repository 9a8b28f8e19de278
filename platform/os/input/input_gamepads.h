// The four gamepad slots (platform-internal): only the poller thread calls these.
#pragma once
#include <cstdint>

#include "platform/os/input/input_pads.h"

namespace nx::plat {

// Starts SDL's controller subsystem with background events and the device watch;
// false (logged) when it is unavailable.
bool gamepads_start();
// One sample of every slot: drops disconnected pads, rescans when due, sends pending
// rumble, reads the occupied slots through their bindings rows.
void sample_gamepads(GamepadSample& out, const InputBindings& b);
// A rumble request for a slot, sent at the next sample (replacing any unsent one).
void request_rumble(int slot, std::uint16_t low, std::uint16_t high);

}  // namespace nx::plat
