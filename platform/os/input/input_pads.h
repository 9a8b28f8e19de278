// The poller's pieces that touch no device (platform-internal; tested on their own).
#pragma once
#include <cstdint>
#include <string>

#include "platform/os/input/input.h"
#include "platform/os/input/input_bindings.h"

namespace nx::plat {

constexpr int kDeadZone = 7848;
constexpr int kTriggerThreshold = 12000;

// A raw stick axis (-32768..32767) with the dead zone; not yet flipped for y.
int stick_value(int raw);
bool trigger_pressed(int raw);
// The USB vendor id whose pads show A-right prompts when SDL knows no type for them.
constexpr std::uint16_t kARightVendor = 0x057E;

// 0 unknown, 1 A-right, 2 Xbox, 3 PlayStation: by the controller type when it is a
// listed one, else by the name and the USB vendor id (A-right by vendor only).
int pad_family(int controller_type, std::uint16_t vendor, const char* name);
// The 16 physical inputs of a slot -> the action bits of its bindings row.
std::uint64_t bound_buttons(const bool physical[16], const int row[16]);
// The keyboard pad from the keys held (`held` asks one virtual key).
PadState keyboard_pad(const int keyboard[16], bool (*held)(int));
// What the gamepad side of one sample gives.
struct GamepadSample {
  bool occupied[4] = {};
  PadState pad[4];
  int family[4] = {};
  std::string name[4];
};
// Fills pad, connected and slot of every player from the devices.
void assign_players(PlayerInputs& out, const PadState& keyboard, const GamepadSample& gamepads,
                    const InputBindings& b);

}  // namespace nx::plat
