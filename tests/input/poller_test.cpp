// The real input poller with SDL virtual gamepads attached as devices. The poller lives
// until the process ends; each test starts from the default bindings and settings, and
// its pads leave when it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/os/input/input.h"
#include "platform/os/input/input_bindings.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/wait.h"

namespace nx::plat {
namespace {

using nx::test::VirtualPad;
using nx::test::wait_until;

bool slot_named(int slot, const std::string& name) { return sample_players().name[slot] == name; }

// The raw virtual axis whose trigger reading is `value`.
int trigger_raw(int value) {
  int raw = -32768;
  while ((long(raw) + 32768) * 32767 / 65535 < value) ++raw;
  return raw;
}

// The poller is running (SDL's controller list exists) before a pad is attached.
void start() { sample_players(); }

// Tests change the bindings and the rumble setting: each starts from the defaults, once
// the poller has seen the pads of earlier tests leave (a new pad may share their names).
class InputPoller : public testing::Test {
 protected:
  void SetUp() override {
    g_pc_settings.set(PcMenuState{});
    apply_input_bindings(PcMenuState{});
    ASSERT_TRUE(nx::test::wait_until([] {
      const PlayerInputs p = sample_players();
      for (const std::string& name : p.name)
        if (!name.empty()) return false;
      return true;
    }));
  }
};

TEST_F(InputPoller, HotPlugFillsTheFirstEmptySlot) {
  start();
  auto a = std::make_unique<VirtualPad>("Pad A");
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Pad A"); }));
  VirtualPad b("Pad B");
  ASSERT_TRUE(wait_until([] { return slot_named(1, "Pad B"); }));
  PlayerInputs s = sample_players();
  EXPECT_EQ(s.name[2], "");
  EXPECT_EQ(s.slot[0], 0);
  EXPECT_EQ(s.slot[1], 1);
  a->detach();
  ASSERT_TRUE(wait_until([] { return slot_named(0, ""); }));
  EXPECT_EQ(sample_players().name[1], "Pad B") << "the others keep their slots";
  EXPECT_TRUE(player_connected(1)) << "slot 1 still feeds player 1";
  EXPECT_TRUE(player_connected(0)) << "the keyboard stays on player 0";
  EXPECT_EQ(sample_players().slot[0], -1);
  VirtualPad c("Pad C");
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Pad C"); }));
  std::string names[4];
  controller_names(names);
  EXPECT_EQ(names[0], "Pad C");
  EXPECT_EQ(names[1], "Pad B");
  EXPECT_FALSE(player_connected(4));
}

TEST_F(InputPoller, DeviceEventsOnlyReachTheQueue) {
  start();
  // State is read from the devices: motion and button events would only fill SDL's one
  // queue, which the window thread alone drains.
  for (Uint32 t : {SDL_JOYAXISMOTION, SDL_JOYBUTTONDOWN, SDL_JOYHATMOTION, SDL_CONTROLLERAXISMOTION,
                   SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP})
    EXPECT_EQ(SDL_EventState(t, SDL_QUERY), SDL_IGNORE) << t;
  // Added and removed devices still pass the watch that asks for a rescan.
  for (Uint32 t : {SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED}) EXPECT_EQ(SDL_EventState(t, SDL_QUERY), SDL_ENABLE) << t;
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Pad"); }));
  for (int i = 0; i < 50; ++i) {
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, i % 2 ? 20000 : -20000);
    pad.button(SDL_CONTROLLER_BUTTON_A, i % 2);
    ASSERT_TRUE(wait_until([&] {
      PadState p;
      read_pad_player(0, p);
      return p.buttons == std::uint64_t(i % 2);
    }));
  }
  SDL_PumpEvents();
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYAXISMOTION, SDL_JOYBUTTONUP), 0);
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP), 0);
  EXPECT_GE(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEADDED), 1)
      << "nobody drains the queue here, so the device's arrival is still in it";
}

TEST_F(InputPoller, AssignmentFollowsThePlayerDevices) {
  start();
  VirtualPad a("Pad A"), b("Pad B");
  ASSERT_TRUE(wait_until([] { return slot_named(1, "Pad B"); }));
  PcMenuState s;
  s.player_device[0] = 3;
  apply_input_bindings(s);
  auto assigned = [] {
    PlayerInputs p = sample_players();
    return p.slot[0] == 0 && p.connected[1] && p.slot[1] == -1 && p.slot[2] == 1 && !p.connected[3];
  };
  EXPECT_TRUE(wait_until(assigned));
  // Automatic with a separate keyboard: slot 0 moves to player 1.
  s.player_device[0] = 0;
  s.keyboard_separate = true;
  apply_input_bindings(s);
  EXPECT_TRUE(wait_until([] {
    PlayerInputs p = sample_players();
    return p.slot[0] == -1 && p.slot[1] == 0 && p.slot[2] == 1 && p.connected[0] && !p.connected[3];
  }));
}

TEST_F(InputPoller, PresetsAndCustomBindings) {
  start();
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Pad"); }));
  auto buttons = [] {
    PadState p;
    read_pad_player(0, p);
    return p.buttons;
  };
  pad.button(SDL_CONTROLLER_BUTTON_A, true);  // south
  EXPECT_TRUE(wait_until([&] { return buttons() == 0x1; }));
  PcMenuState s;
  s.controller_preset = 1;
  apply_input_bindings(s);
  EXPECT_TRUE(wait_until([&] { return buttons() == 0x2; })) << "preset 1: south is B";
  s.controller_custom_mask = 1u << 7;  // ZR from the south button
  s.controller[7] = 0;
  apply_input_bindings(s);
  EXPECT_TRUE(wait_until([&] { return buttons() == (0x2 | 0x200); }));
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_TRUE(wait_until([&] { return buttons() == (0x400 | 0x8000); }));
}

TEST_F(InputPoller, DeadZoneTriggersAndStickDirections) {
  start();
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Pad"); }));
  auto read = [] {
    PadState p;
    read_pad_player(0, p);
    return p;
  };
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 7848);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -7849);  // pushed up
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
  EXPECT_TRUE(wait_until([&] { return read() == PadState{0, 0, 7849, -32767, -32767}; }))
      << read().lx << " " << read().ly << " " << read().rx << " " << read().ry;
  // A virtual trigger reads (raw + 32768) x 32767 / 65535, about half: 12000 and 12001.
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(12000));
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger_raw(12001));
  EXPECT_TRUE(wait_until([&] { return read().buttons == 0x200; })) << std::hex << read().buttons;
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger_raw(12001));
  EXPECT_TRUE(wait_until([&] { return read().buttons == 0x300; })) << std::hex << read().buttons;
}

TEST_F(InputPoller, FamiliesByTypeAndByVendor) {
  start();
  struct Case {
    const char* name;
    std::uint16_t vendor, product;
    int family;
  } cases[] = {
      {"Xbox-ish", 0x045e, 0x028e, 2},     // an Xbox 360 type
      {"Pad Pro", 0x057e, 0x2009, 1},      // an A-right type
      {"Plain Pad", 0x057e, 0x0001, 1},    // no type SDL knows: the vendor id
      {"A-right Pad", 0x1234, 0x0001, 0},  // the name alone does not count
  };
  std::vector<std::unique_ptr<VirtualPad>> pads;
  for (const Case& c : cases) pads.push_back(std::make_unique<VirtualPad>(c.name, c.vendor, c.product));
  ASSERT_TRUE(wait_until([] { return !sample_players().name[3].empty(); }));
  PlayerInputs s = sample_players();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.family[i], cases[i].family) << s.name[i];
}

TEST_F(InputPoller, UnknownFamilyPromptFallsBack) {
  start();
  VirtualPad pad("Wireless Controller");  // virtual type, no family word
  ASSERT_TRUE(wait_until([] { return slot_named(0, "Wireless Controller"); }));
  EXPECT_EQ(sample_players().family[0], 0);
  EXPECT_EQ(button_prompt_config().family, 2);
  PcMenuState s;
  s.controller_preset = 1;
  apply_input_bindings(s);
  ButtonPromptConfig c = button_prompt_config();
  EXPECT_EQ(c.family, 1);
  EXPECT_EQ(c.bindings[0], 1);
  VirtualPad known("Pad", 0x054c, 0x09cc);
  ASSERT_TRUE(wait_until([] { return slot_named(1, "Pad"); }));
  EXPECT_EQ(button_prompt_config().family, 3) << "another slot's family";
  s.button_icons = 2;
  apply_input_bindings(s);
  EXPECT_EQ(button_prompt_config().family, 2) << "the setting wins";
  // Player 0 named on slot 1: its row.
  s.player_device[0] = 4;
  s.pad_mask[1] = 1;
  s.pad[1][0] = 9;
  apply_input_bindings(s);
  EXPECT_EQ(button_prompt_config().bindings[0], 9);
}

TEST_F(InputPoller, RumbleScaledBySettingReachesTheDevice) {
  PcMenuState settings;
  settings.rumble = 50;
  g_pc_settings.set(settings);
  start();
  rumble_player(0, 1.0f, 1.0f);  // no gamepad feeds player 0: dropped
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return sample_players().slot[0] == 0; }));
  EXPECT_TRUE(pad.rumbles().empty());
  rumble_player(0, 1.0f, 0.5f);
  EXPECT_TRUE(wait_until([&] { return pad.received(32767, 16383); }));
  EXPECT_EQ(pad.rumbles().front(), std::make_pair(32767, 16383));
  // Over 1 and below 0 clamp; NaN counts as no rumble.
  settings.rumble = 100;
  g_pc_settings.set(settings);
  rumble(4.0f, -1.0f);
  EXPECT_TRUE(wait_until([&] { return pad.received(65535, 0); }));
  rumble(std::nanf(""), 0.25f);
  EXPECT_TRUE(wait_until([&] { return pad.received(0, 16383); }));
  rumble_player(5, 1.0f, 1.0f);  // no such player: nothing
}

}  // namespace
}  // namespace nx::plat
