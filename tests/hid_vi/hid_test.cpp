// The controller input service as the game calls it: npad reads, the read history,
// vibration through the SDK and through "hid" command 206, on the real input poller
// with virtual gamepads and the keyboard state the window thread would keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "nvn/front/frame_counter.h"
#include "platform/os/input/input.h"
#include "platform/os/input/key_state.h"
#include "runtime/service.h"
#include "services/hle_hid.h"
#include "tests/hid_vi/guest_fixture.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/wait.h"

namespace nx {
namespace {

using hid::NpadRecord;
using hid_test::guest_block;
using hid_test::guest_word;
using hid_test::run;
using hid_test::run_hle;
using nx::test::VirtualPad;
using nx::test::wait_until;

// Main-module routine taking a pointer to an npad id; the tests expect 1 for a connected player
// and 0 otherwise.
constexpr const char* kStyleSet = "hid_npad_style_set";

// Each call takes a fresh record block and id word from guest_block, passes their addresses as x0
// and x1, and copies the filled record back by value; as the tests show, each call also advances
// the sampling number by one.
NpadRecord read_npad(u32 id) {
  u64 record = guest_block(sizeof(NpadRecord));
  run("hid_read_npad", {record, guest_word(id)});
  NpadRecord r;
  std::memcpy(&r, reinterpret_cast<const void*>(record), sizeof r);
  return r;
}

// count is the routine's return value; records is empty when it is 0.
struct History {
  u64 count;
  std::vector<NpadRecord> records;
};

// The buffer holds 20 records. The count is sign-extended, so -3 reaches the routine as a negative
// value in x1. Only min(returned count, 20) records are copied back: a return of 16 copies 16, and
// a return of 0 copies none.
History read_history(u32 id, int count) {
  u64 array = guest_block(sizeof(NpadRecord) * 20);
  History h;
  h.count = run("hid_read_npad_history", {array, u64(s64(count)), guest_word(id)});
  h.records.resize(std::min<u64>(h.count, 20));
  if (!h.records.empty()) std::memcpy(h.records.data(), reinterpret_cast<const void*>(array), sizeof(NpadRecord) * h.records.size());
  return h;
}

// The game window in front with these keys held (as the window thread keeps them).
void hold_keys(std::initializer_list<int> keys) {
  plat::note_focus(true);
  for (int k : keys) plat::note_key(k, true);
}

TEST(HidNpad, ButtonsStickBitsAndIdsAboveThree) {
  hold_keys({32});  // Space: A
  // The poller samples key state on its own thread, so the test waits until a read reflects Space.
  EXPECT_TRUE(wait_until([] { return read_npad(0).buttons == 0x1; }));
  NpadRecord r = read_npad(0);
  EXPECT_EQ(r.attributes, 1u);
  EXPECT_EQ(hid_buttons(), 0x1u);
  // The stick-direction bits, at the 0x4000 edge, from a gamepad on player 0.
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return plat::sample_players().slot[0] == 0; }));
  // -16384 on LEFTX lies exactly at the 0x4000 edge and sets 0x10000; RIGHTY -16384 is reported as
  // ry +16384 and sets 0x200000.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -16384);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -16384);  // pushed up: y = +16384
  EXPECT_TRUE(wait_until([] { return read_npad(0).buttons == (0x1 | 0x10000 | 0x200000); }))
      << std::hex << read_npad(0).buttons;
  r = read_npad(0);
  EXPECT_EQ(r.lx, -16384);
  EXPECT_EQ(r.ry, 16384);
  // One step inside the edge, -16383, clears 0x10000. RIGHTY back at 0 clears 0x200000, and RIGHTX
  // 20000 sets 0x400000.
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -16383);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 20000);
  EXPECT_TRUE(wait_until([] { return read_npad(0).buttons == (0x1 | 0x400000); }));
  // Every single read advances the sampling number, connected or not.
  u64 before = read_npad(0).sampling;
  // Ids 4, 0x20 and 0xffffffff read as disconnected, with zero attributes and buttons. Each read
  // still bumps sampling by one, and the style set for them is 0.
  for (u32 id : {4u, 0x20u, 0xffffffffu}) {
    NpadRecord n = read_npad(id);
    EXPECT_EQ(n.attributes, 0u) << id;
    EXPECT_EQ(n.buttons, 0u);
    EXPECT_EQ(n.sampling, ++before) << id;
    EXPECT_EQ(run(kStyleSet, {guest_word(id)}), 0u) << id;
  }
  EXPECT_EQ(run(kStyleSet, {guest_word(0)}), 1u);
  EXPECT_EQ(run(kStyleSet, {guest_word(2)}), 0u) << "nothing feeds player 2";
  plat::note_focus(false);
}

TEST(HidNpad, HistoryCountsAndDisconnect) {
  // Count 0 samples nothing.
  u64 before = read_npad(0).sampling;
  // Neither a zero nor a negative count advances sampling: the read_npad below is only one past
  // before.
  EXPECT_EQ(read_history(0, 0).count, 0u);
  EXPECT_EQ(read_history(0, -3).count, 0u);
  EXPECT_EQ(read_npad(0).sampling, before + 1);
  EXPECT_EQ(read_history(0, 5).count, 1u);
  // Nineteen more reads give the history more than five entries, so a count of 5 is met in full.
  for (int i = 0; i < 18; ++i) read_history(0, 5);
  History h = read_history(0, 5);
  EXPECT_EQ(h.count, 5u);
  // Records come newest first, each with a sampling number one below the record before it.
  for (size_t i = 1; i < h.records.size(); ++i) EXPECT_EQ(h.records[i].sampling + 1, h.records[i - 1].sampling);
  EXPECT_EQ(read_history(0, 20).count, 16u) << "the history holds 16";
  // Id 7 has no history: any count yields the one state read now.
  EXPECT_EQ(read_history(7, 5).count, 1u) << "ids above 3: the one state read now";
  // Player 1 from a gamepad in slot 1; its history empties when it goes.
  VirtualPad a("Pad A"), b("Pad B");
  ASSERT_TRUE(wait_until([] { return plat::player_connected(1); }));
  // Player 1's history was emptied while it was disconnected, so three reads plus the next one
  // give 4.
  for (int i = 0; i < 3; ++i) read_history(1, 5);
  EXPECT_EQ(read_history(1, 5).count, 4u);
  b.detach();
  ASSERT_TRUE(wait_until([] { return !plat::player_connected(1); }));
  h = read_history(1, 5);
  // After the disconnect one record remains, the disconnected state read now, with attributes 0.
  EXPECT_EQ(h.count, 1u);
  EXPECT_EQ(h.records[0].attributes, 0u);
  EXPECT_EQ(read_history(1, 5).count, 1u) << "emptied at every read while not connected";
}

TEST(HidNpad, OtherStylesMouseKeyboardAndControllerSupport) {
  u64 sampling = read_npad(0).sampling;
  u64 rec = guest_block(48);
  std::memset(reinterpret_cast<void*>(rec), 0xAB, 48);
  // The dual style reports 1 state for count 3, with zero attributes and buttons and the current
  // sampling number, which it does not advance.
  EXPECT_EQ(run_hle("_ZN2nn3hid13GetNpadStatesEPNS0_16NpadJoyDualStateEiRKj", {rec, 3, guest_word(0)}), 1u);
  NpadRecord r;
  std::memcpy(&r, reinterpret_cast<const void*>(rec), sizeof r);
  EXPECT_EQ(r.sampling, sampling) << "not advanced";
  EXPECT_EQ(r.attributes, 0u);
  EXPECT_EQ(r.buttons, 0u);
  EXPECT_EQ(run_hle("_ZN2nn3hid13GetNpadStatesEPNS0_17NpadJoyRightStateEiRKj", {rec, 0, guest_word(0)}), 0u);
  EXPECT_EQ(run_hle("_ZN2nn3hid14GetMouseStatesEPNS0_10MouseStateEi", {rec, 1}), 1u);
  EXPECT_EQ(run_hle("_ZN2nn3hid14GetMouseStatesEPNS0_10MouseStateEi", {rec, 0}), 0u);
  std::memset(reinterpret_cast<void*>(rec), 0xAB, 48);
  // The keyboard state gets the current sampling number in its first 8 bytes and zeros over the
  // rest of the 0xAB fill.
  run_hle("_ZN2nn3hid16GetKeyboardStateEPNS0_13KeyboardStateE", {rec});
  std::vector<u8> kb(48);
  std::memcpy(kb.data(), reinterpret_cast<const void*>(rec), 48);
  u64 s;
  std::memcpy(&s, kb.data(), 8);
  EXPECT_EQ(s, sampling);
  for (size_t i = 8; i < 48; ++i) EXPECT_EQ(kb[i], 0) << i;
  EXPECT_EQ(run_hle("_ZN2nn3hid20IsVibrationPermittedEv", {}), 1u);
  // x0 starts at 77, so the 0 result shows the function writes x0.
  EXPECT_EQ(run_hle("_ZN2nn3hid14InitializeNpadEv", {77}), 0u);

  constexpr const char* kSupport =
      "_ZN2nn3hid21ShowControllerSupportEPNS0_27ControllerSupportResultInfoERKNS0_20ControllerSupportArgE";
  VirtualPad a("Pad A"), b("Pad B"), c("Pad C");
  ASSERT_TRUE(wait_until([] { return plat::player_connected(2); }));
  struct Case {
    bool has_arg;
    s8 max_players;
    u8 count;
  } cases[] = {{false, 0, 3}, {true, 4, 3}, {true, 2, 2}, {true, 1, 1}, {true, -1, 1}, {true, 8, 3}};
  for (const Case& c : cases) {
    u64 result = guest_block(8);
    std::memset(reinterpret_cast<void*>(result), 0xAB, 8);
    u64 arg = 0;
    if (c.has_arg) {
      arg = guest_block(16);
      std::memcpy(reinterpret_cast<void*>(arg + 1), &c.max_players, 1);
    }
    EXPECT_EQ(run_hle(kSupport, {result, arg}), 0u);
    u8 out[8];
    std::memcpy(out, reinterpret_cast<const void*>(result), 8);
    EXPECT_EQ(out[0], c.count) << int(c.max_players);
    // Bytes 4 to 7 of the result must be zeroed over the 0xAB fill; bytes 1 to 3 are not checked.
    EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);
  }
}

TEST(HidNpad, StyleSetEventStartsSignalled) {
  u64 event = guest_block(64);
  // The event starts signalled, so the wait returns 0 instead of blocking the test thread.
  EXPECT_EQ(run("hid_wait_style_set", {guest_word(0), event}), 0u);
}

// Vibration values as the guest lays them out: low at 0, high at 8.
u64 value(float low, float high) {
  // guest_block memory starts zeroed, so bytes 4 to 7 and 12 to 15 stay 0.
  u64 v = guest_block(16);
  std::memcpy(reinterpret_cast<void*>(v), &low, 4);
  std::memcpy(reinterpret_cast<void*>(v + 8), &high, 4);
  return v;
}

TEST(HidVibration, HandlesInfoAndValuesReachTheGamepad) {
  u64 handles = guest_block(16);
  std::memset(reinterpret_cast<void*>(handles), 0xAB, 16);
  // Asked for 3 handles on npad 2, the routine writes 2 and leaves the third word at its fill.
  // Each handle holds type 3 in the low byte, the npad id in the next byte, and the device index
  // from bit 16 up.
  EXPECT_EQ(run("hid_vibration_handles", {handles, 3, guest_word(2)}), 2u);
  u32 h[4];
  std::memcpy(h, reinterpret_cast<const void*>(handles), 16);
  EXPECT_EQ(h[0], 0x203u);
  EXPECT_EQ(h[1], 0x10203u);
  EXPECT_EQ(h[2], 0xABABABABu) << "only two";
  EXPECT_EQ(run("hid_vibration_handles", {handles, 0, guest_word(0)}), 0u);
  constexpr const char* kInfo = "_ZN2nn3hid22GetVibrationDeviceInfoEPNS0_19VibrationDeviceInfoERKNS0_21VibrationDeviceHandleE";
  u64 info = guest_block(8);
  // Device info reports 1 in its first word; the second word is 1 for device 0 and 2 for device 1.
  for (u32 handle : {0x3u, 0x10003u}) {
    EXPECT_EQ(run_hle(kInfo, {info, guest_word(handle)}), 0u);
    u32 w[2];
    std::memcpy(w, reinterpret_cast<const void*>(info), 8);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], handle == 3 ? 1u : 2u);
  }

  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return plat::sample_players().slot[0] == 0; }));
  u64 first = guest_word(0x3), second = guest_word(0x10003);
  // Amplitudes scale by 65535 and truncate: 0.5 gives 32767 and 0.25 gives 16383.
  run("hid_send_vibration", {first, value(0.5f, 0.25f)});
  EXPECT_TRUE(wait_until([&] { return pad.received(32767, 16383); }));
  // The two devices merge by the larger amplitude of each band.
  run("hid_send_vibration", {second, value(0.0f, 1.0f)});
  EXPECT_TRUE(wait_until([&] { return pad.received(32767, 65535); }));
  // A NaN amplitude counts as 0; out of range clamps.
  run("hid_send_vibration", {second, value(0.0f, 0.0f)});
  run("hid_send_vibration", {first, value(std::nanf(""), 7.0f)});
  // The NaN low band becomes 0 and 7.0 clamps to 65535. Device 1 is now silent, so its earlier
  // high band no longer counts.
  EXPECT_TRUE(wait_until([&] { return pad.received(0, 65535); }));
  // Bad handles are ignored: another type, npad 4 and above.
  for (u32 bad : {0x2u, 0x403u, 0xff03u}) run("hid_send_vibration", {guest_word(bad), value(0.75f, 0.75f)});
  pad.button(SDL_CONTROLLER_BUTTON_B, true);  // once the poller saw this, it sent what was pending
  ASSERT_TRUE(wait_until([] {
    plat::PadState p;
    plat::read_pad_player(0, p);
    return p.buttons == 0x2;
  }));
  // 0.75 would give 49151; its absence shows that all three bad handles were dropped.
  EXPECT_FALSE(pad.received(49151, 49151));
  // Command 206: handles in the first send buffer, values in the second.
  std::vector<u32> hs = {0x3};
  u64 v = value(0.125f, 0.0f);
  IpcCtx ctx;
  ctx.cmd = 206;
  // The handle array and the 16-byte value go in send buffers; 0.125 truncates to 8191.
  ctx.a = {{reinterpret_cast<u64>(hs.data()), 4}, {v, 16}};
  EXPECT_EQ(make_service("hid")->handle(ctx), 0u);
  EXPECT_TRUE(wait_until([&] { return pad.received(8191, 0); }));
  // Or in pointer buffers when the send buffers are absent.
  v = value(0.25f, 0.0f);
  IpcCtx x;
  x.cmd = 206;
  // The same layout in pointer buffers; 0.25 gives 16383.
  x.x = {{reinterpret_cast<u64>(hs.data()), 4}, {v, 16}};
  EXPECT_EQ(make_service("hid")->handle(x), 0u);
  EXPECT_TRUE(wait_until([&] { return pad.received(16383, 0); }));
}

TEST(HidVibration, SilenceAfterSilenceSendsNothing) {
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return plat::sample_players().slot[0] == 0; }));
  run("hid_send_vibration", {guest_word(0x3), value(0.0f, 0.0f)});
  // -1.0 clamps to 0, so both devices stay silent and nothing is sent to the pad.
  run("hid_send_vibration", {guest_word(0x10003), value(-1.0f, 0.0f)});
  pad.button(SDL_CONTROLLER_BUTTON_X, true);  // once the poller saw this, it sent what was pending
  ASSERT_TRUE(wait_until([] {
    plat::PadState p;
    plat::read_pad_player(0, p);
    return p.buttons == 0x4;
  }));
  EXPECT_TRUE(pad.rumbles().empty());
}

// The entries with NX_INPUT and NX_RUMBLE set.
TEST(HidSwitch, InputScriptPressesByGuestFrame) {
  if (!std::getenv("NX_INPUT")) GTEST_SKIP() << "runs in the entry with NX_INPUT set";
  struct Case {
    u64 frame;
    u64 buttons;
  } cases[] = {{0, 0},        {119, 0},       {120, 0x1},     {127, 0x1},  {128, 0},    {130, 0x400},
               {137, 0x400},  {138, 0},       {140, 0},       {150, 0},    {160, 0x8000}, {167, 0x8000}};
  // The script keys buttons to g_frame alone: A from 120 to 127, 0x400 from 130 to 137, nothing
  // from 138 through 150, and 0x8000 from 160 to 167.
  for (const Case& c : cases) {
    g_frame.store(c.frame);
    EXPECT_EQ(read_npad(0).buttons, c.buttons) << c.frame;
  }
  g_frame.store(120);
  VirtualPad a("Pad A"), b("Pad B");
  ASSERT_TRUE(wait_until([] { return plat::player_connected(1); }));
  // Player 1 is connected, with attributes 1, yet it gets no scripted buttons.
  EXPECT_EQ(read_npad(1).buttons, 0u) << "player 0 only";
  EXPECT_EQ(read_npad(1).attributes, 1u);
}

TEST(HidSwitch, RumbleOffGivesNoDevices) {
  if (!std::getenv("NX_RUMBLE")) GTEST_SKIP() << "runs in the entry with NX_RUMBLE=0";
  u64 handles = guest_block(8);
  std::memset(reinterpret_cast<void*>(handles), 0xAB, 8);
  // With rumble off, no handles are written and the fill stays. A full-strength send then yields
  // no rumble, checked once the poller has seen the A press.
  EXPECT_EQ(run("hid_vibration_handles", {handles, 2, guest_word(0)}), 0u);
  u32 h;
  std::memcpy(&h, reinterpret_cast<const void*>(handles), 4);
  EXPECT_EQ(h, 0xABABABABu);
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return plat::sample_players().slot[0] == 0; }));
  run("hid_send_vibration", {guest_word(0x3), value(1.0f, 1.0f)});
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(wait_until([] { return read_npad(0).buttons == 0x1; }));
  EXPECT_TRUE(pad.rumbles().empty());
}

}  // namespace
}  // namespace nx
