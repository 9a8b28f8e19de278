// The demo opens its display as a game does: the default display, one layer, and the
// layer's native window (the runtime's game window), through the SDK's vi functions.
#include "tests/gamelib/lib/guest.h"

using guest::kMain;
using guest::u64;

namespace {

constexpr const char* kInitialize = "_ZN2nn2vi10InitializeEv";
constexpr const char* kOpenDefaultDisplay = "_ZN2nn2vi18OpenDefaultDisplayEPPNS0_7DisplayE";
constexpr const char* kCreateLayer = "_ZN2nn2vi11CreateLayerEPPNS0_5LayerEPNS0_7DisplayE";
constexpr const char* kGetNativeWindow = "_ZN2nn2vi15GetNativeWindowEPPvPNS0_5LayerE";

u64 vi_call(nx::CPU& cpu, const char* name, u64 a0 = 0, u64 a1 = 0) {
  cpu.x[0] = a0;
  cpu.x[1] = a1;
  guest::call(cpu, guest::resolved(kMain, name));
  return cpu.x[0];
}

}  // namespace

GUEST_IMPORT(kMain, kInitialize);
GUEST_IMPORT(kMain, kOpenDefaultDisplay);
GUEST_IMPORT(kMain, kCreateLayer);
GUEST_IMPORT(kMain, kGetNativeWindow);

// x0: a work area of 3 words. Answers x0 = the native window (0 when none).
GUEST_FUNCTION(kMain, "demo_open_display", demo_open_display) {
  u64* work = reinterpret_cast<u64*>(cpu.x[0]);
  vi_call(cpu, kInitialize);
  vi_call(cpu, kOpenDefaultDisplay, reinterpret_cast<u64>(&work[0]));
  vi_call(cpu, kCreateLayer, reinterpret_cast<u64>(&work[1]), work[0]);
  vi_call(cpu, kGetNativeWindow, reinterpret_cast<u64>(&work[2]), work[1]);
  cpu.x[0] = work[2];
}
