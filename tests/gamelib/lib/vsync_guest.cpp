// The game's frame pacing on the display's vertical-blank event.
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

namespace {

constexpr const char* kGetDisplayVsyncEvent = "_ZN2nn2vi20GetDisplayVsyncEventEPNS_2os15SystemEventTypeEPNS0_7DisplayE";

}  // namespace

GUEST_IMPORT(kMain, kGetDisplayVsyncEvent);

// x0 = system event, x1 = display, x2 = vertical blanks to wait for. Gets the event and
// waits for it that many times (clearing it after each); x0 = 0, or the first failed wait.
GUEST_FUNCTION(kMain, "vi_wait_vsync", vi_wait_vsync) {
  u64 event = cpu.x[0], count = cpu.x[2];
  guest::call_with(cpu, guest::resolved(kMain, kGetDisplayVsyncEvent), {event, cpu.x[1]});
  for (u64 i = 0; i < count; ++i) {
    u64 r = guest::call_with(cpu, guest::address_of(kMain, "os_wait_system_event"), {event, u64(-1)});
    if (r) {
      cpu.x[0] = r;
      return;
    }
  }
  cpu.x[0] = 0;
}
