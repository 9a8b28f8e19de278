// The SDK's system events over the kernel's event calls: the readable handle in the
// event's word at 0x14, the writable one at 0x18 (as AttachSystemEvent keeps them).
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::kSdk;
using guest::u32;
using guest::u64;

namespace {

constexpr const char* kCreateSystemEvent = "_ZN2nn2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb";
constexpr const char* kSignalSystemEvent = "_ZN2nn2os17SignalSystemEventEPNS0_15SystemEventTypeE";

u32 word(u64 address) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const void*>(address), 4);
  return v;
}

void put(u64 address, u32 v) { std::memcpy(reinterpret_cast<void*>(address), &v, 4); }

}  // namespace

GUEST_FUNCTION(kSdk, kCreateSystemEvent, os_create_system_event) {
  u64 event = cpu.x[0];
  guest::svc(cpu, 0x45);
  put(event + 0x18, u32(cpu.x[1]));
  put(event + 0x14, u32(cpu.x[2]));
  cpu.x[0] = 0;
}

GUEST_FUNCTION(kSdk, kSignalSystemEvent, os_signal_system_event) {
  cpu.x[0] = word(cpu.x[0] + 0x18);
  guest::svc(cpu, 0x11);
}

// x0 = event, x1 = timeout in ns. Waits for the event, then clears it; x0 = the wait's result.
GUEST_FUNCTION(kMain, "os_wait_system_event", os_wait_system_event) {
  u32 handle = word(cpu.x[0] + 0x14);
  u64 timeout = cpu.x[1];
  cpu.sp -= 16;
  put(cpu.sp, handle);
  cpu.x[1] = cpu.sp;
  cpu.x[2] = 1;
  cpu.x[3] = timeout;
  guest::svc(cpu, 0x18);
  cpu.sp += 16;
  u64 result = cpu.x[0];
  if (result == 0) {
    cpu.x[0] = handle;
    guest::svc(cpu, 0x12);
  }
  cpu.x[0] = result;
}
