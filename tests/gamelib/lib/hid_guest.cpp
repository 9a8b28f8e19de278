// The game's controller reads and vibration through the SDK's nn::hid functions.
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

namespace {

constexpr const char* kGetNpadState = "_ZN2nn3hid12GetNpadStateEPNS0_16NpadFullKeyStateERKj";
constexpr const char* kGetNpadStates = "_ZN2nn3hid13GetNpadStatesEPNS0_16NpadFullKeyStateEiRKj";
constexpr const char* kGetNpadStyleSet = "_ZN2nn3hid15GetNpadStyleSetERKj";
constexpr const char* kGetVibrationDeviceHandles =
    "_ZN2nn3hid25GetVibrationDeviceHandlesEPNS0_21VibrationDeviceHandleEiRKjNS_4util10BitFlagSetILi32ENS0_12NpadStyleTagEEE";
constexpr const char* kSendVibrationValue =
    "_ZN2nn3hid18SendVibrationValueERKNS0_21VibrationDeviceHandleERKNS0_14VibrationValueE";
constexpr const char* kBindStyleSetEvent =
    "_ZN2nn3hid27BindNpadStyleSetUpdateEventERKjPNS_2os15SystemEventTypeENS3_14EventClearModeE";

u64 import(nx::CPU& cpu, const char* name, std::initializer_list<u64> args) {
  return guest::call_with(cpu, guest::resolved(kMain, name), args);
}

}  // namespace

GUEST_IMPORT(kMain, kGetNpadState);
GUEST_IMPORT(kMain, kGetNpadStates);
GUEST_IMPORT(kMain, kGetNpadStyleSet);
GUEST_IMPORT(kMain, kGetVibrationDeviceHandles);
GUEST_IMPORT(kMain, kSendVibrationValue);
GUEST_IMPORT(kMain, kBindStyleSetEvent);

// x0 = 40-byte record, x1 = npad id (by reference).
GUEST_FUNCTION(kMain, "hid_read_npad", hid_read_npad) { import(cpu, kGetNpadState, {cpu.x[0], cpu.x[1]}); }

// x0 = records, x1 = count, x2 = npad id (by reference); x0 = records written.
GUEST_FUNCTION(kMain, "hid_read_npad_history", hid_read_npad_history) {
  import(cpu, kGetNpadStates, {cpu.x[0], cpu.x[1], cpu.x[2]});
}

// x0 = npad id (by reference); x0 = the style set.
GUEST_FUNCTION(kMain, "hid_npad_style_set", hid_npad_style_set) { import(cpu, kGetNpadStyleSet, {cpu.x[0]}); }

// x0 = handles out, x1 = count, x2 = npad id (by reference); x0 = handles written.
GUEST_FUNCTION(kMain, "hid_vibration_handles", hid_vibration_handles) {
  import(cpu, kGetVibrationDeviceHandles, {cpu.x[0], cpu.x[1], cpu.x[2], 1});
}

// x0 = handle (by reference), x1 = 16-byte vibration value.
GUEST_FUNCTION(kMain, "hid_send_vibration", hid_send_vibration) {
  import(cpu, kSendVibrationValue, {cpu.x[0], cpu.x[1]});
}

// x0 = npad id (by reference), x1 = system event. Binds the style-set event and waits
// for it; x0 = the wait's result.
GUEST_FUNCTION(kMain, "hid_wait_style_set", hid_wait_style_set) {
  u64 event = cpu.x[1];
  import(cpu, kBindStyleSetEvent, {cpu.x[0], event, 1});
  guest::call_with(cpu, guest::address_of(kMain, "os_wait_system_event"), {event, 0});
}
