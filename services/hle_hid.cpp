// Controller reads of the console SDK's nn::hid functions: npads 0..3 in the full-key
// style from the platform's latest snapshot, stick directions as extra buttons, a
// 16-deep read history, and the NX_INPUT presses by guest frame.
#include "services/hle_hid.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvn/front/frame_counter.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "tools/play.h"

namespace nx {

namespace {

std::atomic<u64> g_sampling{0};
std::atomic<u64> g_last_buttons{0};

struct Scripted {
  u64 frame;
  u64 buttons;
};

u64 button_named(const std::string& n) {
  static const std::pair<const char*, u64> kNames[] = {
      {"A", 0x1},      {"B", 0x2},       {"X", 0x4},      {"Y", 0x8},     {"L", 0x40},     {"R", 0x80},
      {"Plus", 0x400}, {"Minus", 0x800}, {"Left", 0x1000}, {"Up", 0x2000}, {"Right", 0x4000}, {"Down", 0x8000},
  };
  for (const auto& [name, bit] : kNames)
    if (n == name) return bit;
  return 0;
}

std::vector<Scripted> parse_script(const std::string& text) {
  std::vector<Scripted> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    size_t colon = item.find(':');
    if (colon != std::string::npos) out.push_back({std::strtoull(item.c_str(), nullptr, 10), button_named(item.substr(colon + 1))});
    start = end + 1;
  }
  return out;
}

plat::PadState read(unsigned id) {
  static const std::vector<Scripted> script = parse_script(plat::env("NX_INPUT").value_or(""));
  plat::PadState pad;
  if (id != 0) {
    plat::read_pad_player(id, pad);
    return pad;
  }
  u64 frame = g_frame.load(std::memory_order_relaxed);
  for (const Scripted& s : script)
    if (s.frame <= frame && frame < s.frame + 8) pad.buttons |= s.buttons;
  plat::read_pad(pad);
  play::pad(pad);
  return pad;
}

u32 npad_id(u64 ref) { return ref ? *reinterpret_cast<const u32*>(ref) : 0; }

const char* current_name() {
  const char* n = hle_current_name();
  return n ? n : "?";
}

// Logs the first read of each id through each entry point.
void note_reader(u32 id, const char* suffix) {
  static std::mutex m;
  static std::set<std::pair<u32, std::string>> seen;
  std::lock_guard<std::mutex> lock(m);
  if (seen.emplace(id, current_name()).second) log("hid: reads id %#x via %s%s", id, current_name(), suffix);
}

hid::NpadRecord single_state(u32 id) {
  hid::NpadRecord r{};
  r.sampling = ++g_sampling;
  note_reader(id, "");
  if (id > 3 || !plat::player_connected(id)) return r;
  plat::PadState pad = read(id);
  u64 buttons = pad.buttons | hid::stick_bits(pad.lx, pad.ly, pad.rx, pad.ry);
  if (id == 0) g_last_buttons.store(buttons, std::memory_order_relaxed);
  static std::atomic<bool> pressed{false};
  if (buttons && !pressed.exchange(true)) log("hid: first buttons %llx", (unsigned long long)buttons);
  r.buttons = buttons;
  r.lx = pad.lx;
  r.ly = pad.ly;
  r.rx = pad.rx;
  r.ry = pad.ry;
  r.attributes = 1;
  return r;
}

void store(u64 address, const hid::NpadRecord& r) {
  if (address) std::memcpy(reinterpret_cast<void*>(address), &r, sizeof r);
}

void get_npad_state(CPU& cpu) { store(cpu.x[0], single_state(npad_id(cpu.x[1]))); }

void get_npad_states_full_key(CPU& cpu) {
  static std::atomic<u64> calls{0};
  u64 n = ++calls;
  if (n % 3000 == 0) log("hid: %llu full-key reads (lr %s)", (unsigned long long)n, describe(cpu.x[30]).c_str());
  const s64 count = s64(s32(cpu.x[1]));
  const u32 id = npad_id(cpu.x[2]);
  if (count <= 0) {
    cpu.x[0] = 0;
    return;
  }
  static std::mutex m;
  static std::deque<hid::NpadRecord> histories[4];
  std::lock_guard<std::mutex> lock(m);
  hid::NpadRecord now = single_state(id);
  auto* out = reinterpret_cast<hid::NpadRecord*>(cpu.x[0]);
  std::memcpy(out, &now, sizeof now);
  if (id > 3) {
    cpu.x[0] = 1;
    return;
  }
  std::deque<hid::NpadRecord>& h = histories[id];
  if (!now.attributes) h.clear();
  h.push_front(now);
  if (h.size() > 16) h.pop_back();
  u64 k = std::min<u64>(h.size(), u64(count));
  for (u64 i = 1; i < k; ++i) std::memcpy(&out[i], &h[i], sizeof(hid::NpadRecord));
  cpu.x[0] = k;
}

void get_npad_states_other(CPU& cpu) {
  note_reader(npad_id(cpu.x[2]), " (not connected)");
  if (s32(cpu.x[1]) <= 0) {
    cpu.x[0] = 0;
    return;
  }
  hid::NpadRecord r{};
  r.sampling = g_sampling.load();
  store(cpu.x[0], r);
  cpu.x[0] = 1;
}

void get_npad_style_set(CPU& cpu) {
  static std::atomic<int> calls{0};
  u32 id = npad_id(cpu.x[0]);
  if (calls++ < 4) log("hid: GetNpadStyleSet id %#x", id);
  cpu.x[0] = plat::player_connected(id) ? 1 : 0;
}

void get_mouse_states(CPU& cpu) {
  if (s32(cpu.x[1]) <= 0) {
    cpu.x[0] = 0;
    return;
  }
  u8 record[40] = {};
  u64 s = g_sampling.load();
  std::memcpy(record, &s, 8);
  if (cpu.x[0]) std::memcpy(reinterpret_cast<void*>(cpu.x[0]), record, sizeof record);
  cpu.x[0] = 1;
}

void get_keyboard_state(CPU& cpu) {
  u8 record[48] = {};
  u64 s = g_sampling.load();
  std::memcpy(record, &s, 8);
  if (cpu.x[0]) std::memcpy(reinterpret_cast<void*>(cpu.x[0]), record, sizeof record);
}

void bind_style_set_update_event(CPU& cpu) {
  static const u64 create =
      find_symbol("_ZN2nn2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb");
  static const u64 signal = find_symbol("_ZN2nn2os17SignalSystemEventEPNS0_15SystemEventTypeE");
  u32 id = npad_id(cpu.x[0]);
  u64 event = cpu.x[1];
  u64 clear_mode = cpu.x[2];
  cpu.x[0] = event;
  cpu.x[1] = clear_mode;
  cpu.x[2] = 0;
  call(cpu, create);
  if (signal) {
    cpu.x[0] = event;
    call(cpu, signal);
  }
  log("hid: style set event bound for id %#x, signalled", id);
}

void show_controller_support(CPU& cpu) {
  int count = 1;
  int m = cpu.x[1] ? int(*reinterpret_cast<const s8*>(cpu.x[1] + 1)) : 4;
  if (!cpu.x[1] || m >= 2) {
    int bound = std::min(m, 4);
    while (count < bound && plat::player_connected(unsigned(count))) ++count;
  }
  log("hid: controller support selects %d players", count);
  if (cpu.x[0]) {
    u8 result[8] = {};
    result[0] = u8(count);
    std::memcpy(reinterpret_cast<void*>(cpu.x[0]), result, sizeof result);
  }
  cpu.x[0] = 0;
}

void answer_zero(CPU& cpu) { cpu.x[0] = 0; }
void answer_one(CPU& cpu) { cpu.x[0] = 1; }

HleRegistrar r_zero[] = {
    {"_ZN2nn3hid14InitializeNpadEv", hle_fn<answer_zero>},
    {"_ZN2nn3hid24SetSupportedNpadStyleSetENS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE", hle_fn<answer_zero>},
    {"_ZN2nn3hid18SetNpadJoyHoldTypeENS0_15NpadJoyHoldTypeE", hle_fn<answer_zero>},
    {"_ZN2nn3hid22SetSupportedNpadIdTypeEPKjm", hle_fn<answer_zero>},
    {"_ZN2nn3hid25InitializeVibrationDeviceERKNS0_21VibrationDeviceHandleE", hle_fn<answer_zero>},
    {"_ZN2nn3hid15InitializeMouseEv", hle_fn<answer_zero>},
    {"_ZN2nn3hid18InitializeKeyboardEv", hle_fn<answer_zero>},
    {"_ZN2nn3hid14DisconnectNpadERKj", hle_fn<answer_zero>},
    {"_ZN2nn3hid18SwapNpadAssignmentERKjS2_", hle_fn<answer_zero>},
    {"_ZN2nn3hid30SetNpadJoyAssignmentModeSingleERKj", hle_fn<answer_zero>},
    {"_ZN2nn3hid21StartLrAssignmentModeEv", hle_fn<answer_zero>},
    {"_ZN2nn3hid20StopLrAssignmentModeEv", hle_fn<answer_zero>},
    {"_ZN2nn3hid23GetSixAxisSensorHandlesEPNS0_19SixAxisSensorHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE",
     hle_fn<answer_zero>},
    {"_ZN2nn3hid18StartSixAxisSensorERKNS0_19SixAxisSensorHandleE", hle_fn<answer_zero>},
    {"_ZN2nn3hid20GetNpadJoyAssignmentERKj", hle_fn<answer_zero>},
    {"_ZN2nn3hid22GetSixAxisSensorStatesEPNS0_18SixAxisSensorStateEiRKNS0_19SixAxisSensorHandleE", hle_fn<answer_zero>},
};
HleRegistrar r_permitted("_ZN2nn3hid20IsVibrationPermittedEv", hle_fn<answer_one>);
HleRegistrar r_bind("_ZN2nn3hid27BindNpadStyleSetUpdateEventERKjPNS_2os15SystemEventTypeENS3_14EventClearModeE",
                    hle_fn<bind_style_set_update_event>);
HleRegistrar r_style_set("_ZN2nn3hid15GetNpadStyleSetERKj", hle_fn<get_npad_style_set>);
HleRegistrar r_state[] = {
    {"_ZN2nn3hid12GetNpadStateEPNS0_16NpadFullKeyStateERKj", hle_fn<get_npad_state>},
    {"_ZN2nn3hid12GetNpadStateEPNS0_16NpadJoyDualStateERKj", hle_fn<get_npad_state>},
    {"_ZN2nn3hid12GetNpadStateEPNS0_17NpadHandheldStateERKj", hle_fn<get_npad_state>},
};
HleRegistrar r_states_full_key("_ZN2nn3hid13GetNpadStatesEPNS0_16NpadFullKeyStateEiRKj", hle_fn<get_npad_states_full_key>);
HleRegistrar r_states_other[] = {
    {"_ZN2nn3hid13GetNpadStatesEPNS0_16NpadJoyDualStateEiRKj", hle_fn<get_npad_states_other>},
    {"_ZN2nn3hid13GetNpadStatesEPNS0_16NpadJoyLeftStateEiRKj", hle_fn<get_npad_states_other>},
    {"_ZN2nn3hid13GetNpadStatesEPNS0_17NpadHandheldStateEiRKj", hle_fn<get_npad_states_other>},
    {"_ZN2nn3hid13GetNpadStatesEPNS0_17NpadJoyRightStateEiRKj", hle_fn<get_npad_states_other>},
};
HleRegistrar r_mouse("_ZN2nn3hid14GetMouseStatesEPNS0_10MouseStateEi", hle_fn<get_mouse_states>);
HleRegistrar r_keyboard("_ZN2nn3hid16GetKeyboardStateEPNS0_13KeyboardStateE", hle_fn<get_keyboard_state>);
HleRegistrar r_support("_ZN2nn3hid21ShowControllerSupportEPNS0_27ControllerSupportResultInfoERKNS0_20ControllerSupportArgE",
                       hle_fn<show_controller_support>);

}  // namespace

u64 hid_buttons() { return g_last_buttons.load(std::memory_order_relaxed); }

namespace hid {

u64 stick_bits(s32 lx, s32 ly, s32 rx, s32 ry) {
  u64 b = 0;
  if (lx <= -16384) b |= 0x10000;
  if (ly >= 16384) b |= 0x20000;
  if (lx >= 16384) b |= 0x40000;
  if (ly <= -16384) b |= 0x80000;
  if (rx <= -16384) b |= 0x100000;
  if (ry >= 16384) b |= 0x200000;
  if (rx >= 16384) b |= 0x400000;
  if (ry <= -16384) b |= 0x800000;
  return b;
}

}  // namespace hid
}  // namespace nx
