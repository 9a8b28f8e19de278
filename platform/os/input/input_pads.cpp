// Dead zone, triggers, families, key and button bindings and player assignment.
#include "platform/os/input/input_pads.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstring>

namespace nx::plat {

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Buttons are ORed and a non-zero axis replaces the target's, so an untouched stick leaves the
// keyboard's value.
void merge(PadState& into, const PadState& from) {
  into.buttons |= from.buttons;
  if (from.lx) into.lx = from.lx;
  if (from.ly) into.ly = from.ly;
  if (from.rx) into.rx = from.rx;
  if (from.ry) into.ry = from.ry;
}

constexpr int kLeft = 12, kUp = 13, kRight = 14, kDown = 15;  // action numbers

}  // namespace

int stick_value(int raw) {
  // Inside ±kDeadZone reads as 0; -32768 becomes -32767 so the range is symmetric.
  if (raw >= -kDeadZone && raw <= kDeadZone) return 0;
  return raw < -32767 ? -32767 : raw;
}

bool trigger_pressed(int raw) { return raw > kTriggerThreshold; }

// SDL's controller type decides first, then the lower-cased name: PlayStation names are tested
// before the vendor id and Xbox names after it, so a name matching both is treated as PlayStation.
int pad_family(int type, std::uint16_t vendor, const char* name) {
  switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
      return 2;
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5:
      return 3;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return 1;
    default:
      break;  // SDL 2.26 lacks the fifth A-right type: its vendor id decides below
  }
  if (!name) return 0;
  std::string n(name);
  for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* p : {"dualsense", "dualshock", "playstation", "ps5", "ps4"})
    if (contains(n, p)) return 3;
  if (vendor == kARightVendor) return 1;
  for (const char* p : {"xbox", "xinput"})
    if (contains(n, p)) return 2;
  return 0;
}

std::uint64_t bound_buttons(const bool physical[16], const int row[16]) {
  // Action j sets the console button of the same name.
  static constexpr int kActionBit[16] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 4, 5, 12, 13, 14, 15};
  // kActionBit puts actions 4..9 (L R ZL ZR Plus Minus in physical order) on bits 6..11 and
  // actions 10..11 (stick clicks) on bits 4..5; e.g. row[4] == 4 with the left shoulder down sets
  // bit 6, L.
  std::uint64_t bits = 0;
  for (int j = 0; j < 16; ++j)
    if (row[j] >= 0 && row[j] < 16 && physical[row[j]]) bits |= 1ull << kActionBit[j];
  return bits;
}

PadState keyboard_pad(const int keyboard[16], bool (*held)(int)) {
  PadState p;
  bool down[16] = {};
  // Key 0 means unbound and is never polled.
  for (int j = 0; j < 16; ++j) down[j] = keyboard[j] > 0 && held(keyboard[j]);
  static constexpr int kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  p.buttons = bound_buttons(down, kIdentity);
  // With both directions of a pair held, the later assignment wins: Right over Left, Down over Up.
  if (down[kLeft]) p.lx = -32767;
  if (down[kRight]) p.lx = 32767;
  if (down[kUp]) p.ly = 32767;
  if (down[kDown]) p.ly = -32767;
  // WASD always moves the left stick, over the bound keys.
  if (held('A')) p.lx = -32767;
  if (held('D')) p.lx = 32767;
  if (held('W')) p.ly = 32767;
  if (held('S')) p.ly = -32767;
  return p;
}

void assign_players(PlayerInputs& out, const PadState& keyboard, const GamepadSample& g, const InputBindings& b) {
  bool all_automatic = true;
  // With every player automatic, the keyboard is player 0 and gamepad slot s feeds player s, or s
  // + 1 with keyboard_separate; e.g. separate, slots 0 and 3 occupied: slot 0 goes to player 1 and
  // slot 3 is dropped.
  for (int d : b.player_device) all_automatic &= d == 0;
  if (all_automatic) {
    out.pad[0] = keyboard;
    out.connected[0] = true;
    const int k = b.keyboard_separate ? 1 : 0;
    for (int s = 0; s < 4; ++s) {
      int p = k + s;
      if (!g.occupied[s] || p > 3) continue;
      // Merged rather than replaced, so without keyboard_separate slot 0 and the keyboard both
      // drive player 0.
      merge(out.pad[p], g.pad[s]);
      out.connected[p] = true;
      out.slot[p] = s;
    }
    return;
  }
  // Indexed by device code 2..6; explicit choices are claimed first, so an automatic player only
  // gets a device no player named.
  bool claimed[7] = {};
  for (int d : b.player_device)
    if (d >= 2 && d <= 6) claimed[d] = true;
  auto take = [&](int p, int d) {
    if (d == 2) {
      out.pad[p] = keyboard;
      out.connected[p] = true;
    } else if (d >= 3 && d <= 6 && g.occupied[d - 3]) {
      out.pad[p] = g.pad[d - 3];
      out.connected[p] = true;
      out.slot[p] = d - 3;
    }
  };
  for (int p = 0; p < 4; ++p) {
    int d = b.player_device[p];
    if (d != 0) {
      take(p, d);
      continue;
    }
    // Automatic players take the first free device in the order keyboard, slot 0..3, skipping
    // empty slots; e.g. player 0 set to code 4 and player 1 automatic: player 1 gets the keyboard.
    for (int c = 2; c <= 6; ++c) {
      if (claimed[c] || (c >= 3 && !g.occupied[c - 3])) continue;
      claimed[c] = true;
      take(p, c);
      break;
    }
  }
}

}  // namespace nx::plat
