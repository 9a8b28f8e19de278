// The sdk driver's window builders: up to eight textures, the active count and the
// present interval, with the getters the runtime asks. The count is kept as given, as a
// driver that does not check it would: textures past the eighth read as 0.
#include <algorithm>
#include <cstring>

#include "tests/gamelib/lib/guest.h"

using guest::kSdk;
using guest::u32;
using guest::u64;

namespace {

struct WindowBuilder {
  u64 textures[8];
  u32 count, active, interval;
};
WindowBuilder& builder(u64 address) { return *reinterpret_cast<WindowBuilder*>(address); }

}  // namespace

#define WINDOW_DRIVER(symbol) GUEST_FUNCTION(kSdk, symbol, GUEST_CAT(driver_window_fn_, __LINE__))

WINDOW_DRIVER("nvnWindowBuilderSetDefaults") { builder(cpu.x[0]) = WindowBuilder{{}, 0, 0, 1}; }
// x1 = count, x2 = array of texture addresses.
WINDOW_DRIVER("nvnWindowBuilderSetTextures") {
  WindowBuilder& b = builder(cpu.x[0]);
  b.count = u32(cpu.x[1]);
  if (cpu.x[2]) std::memcpy(b.textures, reinterpret_cast<const void*>(cpu.x[2]), 8 * std::min<u32>(b.count, 8));
}
WINDOW_DRIVER("nvnWindowBuilderSetNumActiveTextures") { builder(cpu.x[0]).active = u32(cpu.x[1]); }
WINDOW_DRIVER("nvnWindowBuilderSetPresentInterval") { builder(cpu.x[0]).interval = u32(cpu.x[1]); }
WINDOW_DRIVER("nvnWindowBuilderGetNumTextures") { cpu.x[0] = builder(cpu.x[0]).count; }
WINDOW_DRIVER("nvnWindowBuilderGetTexture") {
  const WindowBuilder& b = builder(cpu.x[0]);
  cpu.x[0] = cpu.x[1] < std::min<u32>(b.count, 8) ? b.textures[cpu.x[1]] : 0;
}
WINDOW_DRIVER("nvnWindowBuilderGetNumActiveTextures") { cpu.x[0] = builder(cpu.x[0]).active; }
WINDOW_DRIVER("nvnWindowBuilderGetPresentInterval") { cpu.x[0] = builder(cpu.x[0]).interval; }
