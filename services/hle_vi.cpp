// The display: one default display and one layer, whose native window is the game
// window (the vertical-blank event and the graphics allocators: hle_vi_vsync.cpp).
#include "platform/os/window/game_window.h"
#include "runtime/hle.h"
#include "runtime/log.h"
#include "services/fs_guest.h"

namespace nx {
namespace {

constexpr u64 kDefaultDisplay = 0x69fffff000;
constexpr u64 kLayer = 0x69ffffe000;

void vi_initialize(CPU& cpu) { cpu.x[0] = 0; }

void vi_open_default_display(CPU& cpu) {
  if (cpu.x[0]) fsg::store<u64>(cpu.x[0], kDefaultDisplay);
  cpu.x[0] = 0;
}

void vi_create_layer(CPU& cpu) {
  void* window = plat::create_window();
  log("vi: layer created -> native window %p", window);
  plat::release_window(window);
  if (cpu.x[0]) fsg::store<u64>(cpu.x[0], kLayer);
  cpu.x[0] = 0;
}

void vi_get_native_window(CPU& cpu) {
  void* window = plat::create_window();
  if (cpu.x[0]) fsg::store<u64>(cpu.x[0], reinterpret_cast<u64>(window));
  cpu.x[0] = 0;
}

HleRegistrar r_initialize("_ZN2nn2vi10InitializeEv", hle_fn<vi_initialize>);
HleRegistrar r_open_default_display("_ZN2nn2vi18OpenDefaultDisplayEPPNS0_7DisplayE", hle_fn<vi_open_default_display>);
HleRegistrar r_create_layer("_ZN2nn2vi11CreateLayerEPPNS0_5LayerEPNS0_7DisplayE", hle_fn<vi_create_layer>);
HleRegistrar r_get_native_window("_ZN2nn2vi15GetNativeWindowEPPvPNS0_5LayerE", hle_fn<vi_get_native_window>);

}  // namespace
}  // namespace nx
