// The poller's pieces that touch no device: dead zone, triggers, families, bindings,
// the keyboard pad and the player assignment.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <set>

#include "platform/os/input/input_bindings.h"
#include "platform/os/input/input_pads.h"
#include "platform/os/input/key_state.h"

namespace nx::plat {
namespace {

TEST(InputPads, DeadZoneAndTriggerEdges) {
  const int sticks[][2] = {{0, 0},         {7848, 7848 * 0},  {-7848, 0},     {7849, 7849},
                           {-7849, -7849}, {-32768, -32767}, {32767, 32767}, {-32767, -32767}};
  for (const auto& c : sticks) EXPECT_EQ(stick_value(c[0]), c[1]) << c[0];
  EXPECT_FALSE(trigger_pressed(12000));
  EXPECT_TRUE(trigger_pressed(12001));
  EXPECT_FALSE(trigger_pressed(0));
}

TEST(InputPads, FamilyByTypeThenNameAndVendor) {
  constexpr std::uint16_t kOther = 0x045e, kARight = 0x057e;
  struct Case {
    int type;
    std::uint16_t vendor;
    const char* name;
    int family;
  } cases[] = {
      {SDL_CONTROLLER_TYPE_XBOX360, kARight, "Sony thing", 2},
      {SDL_CONTROLLER_TYPE_XBOXONE, 0, nullptr, 2},
      {SDL_CONTROLLER_TYPE_PS3, kARight, "Xbox", 3},
      {SDL_CONTROLLER_TYPE_PS4, 0, nullptr, 3},
      {SDL_CONTROLLER_TYPE_PS5, 0, nullptr, 3},
      // The A-right types, whatever the vendor or the name says.
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, kOther, "xbox", 1},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, 0, nullptr, 1},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, 0, nullptr, 1},
      {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, 0, nullptr, 1},
      // Other types, the virtual one among them: PlayStation words, then the vendor,
      // then Xbox words.
      {SDL_CONTROLLER_TYPE_VIRTUAL, 0, "Wireless Controller", 0},
      {SDL_CONTROLLER_TYPE_VIRTUAL, 0, "DualSense Wireless", 3},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kARight, "my PS4 pad", 3},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kARight, "Wired Fight Pad", 1},
      {SDL_CONTROLLER_TYPE_AMAZON_LUNA, kARight, "Pad", 1},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kARight, "Xbox-style pad", 1},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kOther, "XInput Controller", 2},
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0x057f, "Gamepad", 0},
      // A name alone never gives A-right: the vendor decides.
      {SDL_CONTROLLER_TYPE_UNKNOWN, kOther, "A-right Wireless Pad", 0},
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0, "Pad with A on the right", 0},
      {SDL_CONTROLLER_TYPE_UNKNOWN, kOther, "A-right style Xbox pad", 2},
      // No name: not recognised.
      {SDL_CONTROLLER_TYPE_UNKNOWN, kARight, nullptr, 0},
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0, "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pad_family(c.type, c.vendor, c.name), c.family)
        << c.type << " " << std::hex << c.vendor << " " << (c.name ? c.name : "(null)");
}

TEST(InputPads, PresetsCustomRowsAndClamps) {
  PcMenuState s;
  apply_input_bindings(s);
  InputBindings b = input_bindings();
  for (int slot = 0; slot < 4; ++slot)
    for (int j = 0; j < 16; ++j) EXPECT_EQ(b.device[slot][j], j);
  s.controller_preset = 1;
  s.controller_custom_mask = 1u << 6;  // ZL from slot 0's own entry
  s.controller[6] = 9;
  s.controller[7] = 9;  // not in the mask: the preset holds
  s.pad_mask[2] = (1u << 0) | (1u << 15);
  s.pad[2][0] = 99;  // clamped
  s.pad[2][15] = 12;
  s.pad_mask[0] = 0xffff;  // slot 0 binds through `controller` only
  s.keyboard[3] = 300;
  s.keyboard_separate = true;
  s.button_icons = 7;
  s.player_device[2] = 4;
  apply_input_bindings(s);
  b = input_bindings();
  const int preset1[16] = {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int j = 0; j < 16; ++j) {
    EXPECT_EQ(b.device[0][j], j == 6 ? 9 : preset1[j]) << j;
    EXPECT_EQ(b.device[1][j], preset1[j]) << j;
    EXPECT_EQ(b.device[2][j], j == 0 ? 15 : j == 15 ? 12 : preset1[j]) << j;
  }
  EXPECT_EQ(b.keyboard[3], 255);
  EXPECT_EQ(b.keyboard[0], 32);
  EXPECT_TRUE(b.keyboard_separate);
  EXPECT_EQ(b.button_icons, 3);
  EXPECT_EQ(b.controller_preset, 1);
  EXPECT_EQ(b.player_device[2], 4);
  // Any preset above 1 keeps the identity rows but counts as the exchanged one.
  s = PcMenuState{};
  s.controller_preset = 2;
  apply_input_bindings(s);
  b = input_bindings();
  EXPECT_EQ(b.device[0][0], 0);
  EXPECT_EQ(b.controller_preset, 1);
}

TEST(InputPads, BoundButtonsSetTheActionsBit) {
  bool in[16] = {};
  in[6] = true;  // left trigger
  const int identity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(bound_buttons(in, identity), 1u << 8);  // ZL
  in[6] = false;
  in[10] = true;  // left stick press
  EXPECT_EQ(bound_buttons(in, identity), 1u << 4);
  int row[16];
  std::copy(std::begin(identity), std::end(identity), row);
  row[0] = 10;  // A from the stick press too
  EXPECT_EQ(bound_buttons(in, row), (1u << 4) | 1u);
}

std::set<int> g_held;
bool held(int vk) { return g_held.count(vk) != 0; }

TEST(InputPads, KeyboardPad) {
  const PcMenuState defaults;
  struct Case {
    std::set<int> keys;
    PadState pad;
  } cases[] = {
      {{}, {}},
      {{32, 13}, {1u | 1u << 10, 0, 0, 0, 0}},             // Space = A, Enter = Plus
      {{'W', 'S'}, {0, 0, -32767, 0, 0}},                   // no buttons; S wins
      {{'A', 'D'}, {0, 32767, 0, 0, 0}},                    // D wins
      {{37, 39}, {1u << 12 | 1u << 14, 32767, 0, 0, 0}},    // Left and Right: Right wins, both bits
      {{38, 40}, {1u << 13 | 1u << 15, 0, -32767, 0, 0}},   // Down wins
      {{37, 'D'}, {1u << 12, 32767, 0, 0, 0}},              // WASD over the bound keys
      {{'J', 'K', 77}, {1u << 2 | 1u << 3 | 1u << 4, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    g_held = c.keys;
    PadState p = keyboard_pad(defaults.keyboard, held);
    EXPECT_EQ(p.buttons, c.pad.buttons) << *c.keys.begin();
    EXPECT_EQ(p.lx, c.pad.lx);
    EXPECT_EQ(p.ly, c.pad.ly);
    EXPECT_EQ(p.rx, 0);
    EXPECT_EQ(p.ry, 0);
  }
  // An unbound action (0) never fires, whatever key 0 would be.
  int keys[16] = {};
  g_held = {0};
  EXPECT_EQ(keyboard_pad(keys, held).buttons, 0u);
}

TEST(InputPads, PlayerAssignment) {
  PadState kb{1u << 0, 0, 0, 0, 0};
  GamepadSample g;
  for (int s = 0; s < 4; ++s) g.pad[s] = {1u << (s + 1), 0, 0, 0, 0};
  g.pad[0].lx = 9000;
  struct Case {
    int devices[4];
    bool separate;
    int occupied;  // slots 0..occupied-1 hold gamepads
    bool connected[4];
    int slot[4];
    std::uint64_t buttons[4];
  } cases[] = {
      // Automatic, no gamepad: the keyboard is player 0.
      {{0, 0, 0, 0}, false, 0, {true, false, false, false}, {-1, -1, -1, -1}, {1, 0, 0, 0}},
      // Automatic: slot 0 joins the keyboard on player 0.
      {{0, 0, 0, 0}, false, 2, {true, true, false, false}, {0, 1, -1, -1}, {1 | 2, 4, 0, 0}},
      // Keyboard separate, four gamepads: slot 3 feeds nobody.
      {{0, 0, 0, 0}, true, 4, {true, true, true, true}, {-1, 0, 1, 2}, {1, 2, 4, 8}},
      {{0, 0, 0, 0}, false, 4, {true, true, true, true}, {0, 1, 2, 3}, {1 | 2, 4, 8, 16}},
      // Slot 0 named for player 0; the rest pick what is left, keyboard first.
      {{3, 0, 0, 0}, false, 2, {true, true, true, false}, {0, -1, 1, -1}, {2, 1, 4, 0}},
      // None, a missing slot, the keyboard twice.
      {{1, 6, 2, 2}, false, 2, {false, false, true, true}, {-1, -1, -1, -1}, {0, 0, 1, 1}},
      // The keyboard claimed elsewhere: automatic players take gamepads.
      {{0, 2, 0, 0}, false, 1, {true, true, false, false}, {0, -1, -1, -1}, {2, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    InputBindings b;
    std::copy(std::begin(c.devices), std::end(c.devices), b.player_device);
    b.keyboard_separate = c.separate;
    for (int s = 0; s < 4; ++s) g.occupied[s] = s < c.occupied;
    PlayerInputs out;
    assign_players(out, kb, g, b);
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(testing::Message() << "devices " << c.devices[0] << c.devices[1] << c.devices[2] << c.devices[3]
                                      << " separate " << c.separate << " pads " << c.occupied << " player " << p);
      EXPECT_EQ(out.connected[p], c.connected[p]);
      EXPECT_EQ(out.slot[p], c.slot[p]);
      EXPECT_EQ(out.pad[p].buttons, c.buttons[p]);
    }
  }
  // Merging keeps the keyboard's axes where the gamepad's are 0.
  PadState kb_stick{0, 0, 32767, 0, 0};
  InputBindings b;
  for (int s = 0; s < 4; ++s) g.occupied[s] = s == 0;
  PlayerInputs out;
  assign_players(out, kb_stick, g, b);
  EXPECT_EQ(out.pad[0].lx, 9000);
  EXPECT_EQ(out.pad[0].ly, 32767);
}

TEST(KeyState, EitherSideCountsAndFocusLossReleasesEverything) {
  EXPECT_FALSE(window_in_front());
  note_focus(true);
  note_key(161, true);  // right Shift
  note_key(32, true);
  EXPECT_TRUE(key_held(16));
  EXPECT_TRUE(key_held(161));
  EXPECT_FALSE(key_held(160));
  EXPECT_FALSE(key_held(17));
  EXPECT_TRUE(window_in_front());
  note_key(0, true);
  note_key(300, true);  // no such key: ignored
  EXPECT_FALSE(key_held(0));
  // A release while another window has focus never arrives: losing focus forgets all.
  note_focus(false);
  note_focus(true);
  EXPECT_FALSE(key_held(16));
  EXPECT_FALSE(key_held(32));
  note_focus(false);
}

}  // namespace
}  // namespace nx::plat
