// The bindings the poller reads: written whole by the settings, read every 2 ms by the
// poller thread, so each entry is an atomic of its own.
#include "platform/os/input/input_bindings.h"

#include <algorithm>
#include <atomic>

namespace nx::plat {

namespace {

// Row 0 maps each action to the physical input of the same number; row 1 swaps inputs 0 with 1 and
// 2 with 3 (A with B, X with Y in read_physical's order) and leaves the rest.
constexpr int kPresets[2][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {1, 0, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

// Before any settings: preset 0 on every slot, the default keys.
struct Atomics {
  std::atomic<int> device[4][16];
  std::atomic<int> keyboard[16];
  std::atomic<int> player_device[4];
  std::atomic<bool> keyboard_separate{false};
  std::atomic<int> controller_preset{0};
  std::atomic<int> button_icons{0};
  // The static in g() is built on the first call, so the defaults are in place before any reader
  // sees the object.
  Atomics() {
    PcMenuState defaults;
    for (int s = 0; s < 4; ++s)
      for (int j = 0; j < 16; ++j) device[s][j] = kPresets[0][j];
    for (int j = 0; j < 16; ++j) keyboard[j] = defaults.keyboard[j];
    for (int p = 0; p < 4; ++p) player_device[p] = 0;
  }
};

Atomics& g() {
  static Atomics a;
  return a;
}

}  // namespace

void apply_input_bindings(const PcMenuState& s) {
  Atomics& a = g();
  a.keyboard_separate = s.keyboard_separate;
  // Values are clamped to what readers index with: button_icons 0..3, physical inputs 0..15, keys
  // 0..255.
  a.button_icons = std::clamp(s.button_icons, 0, 3);
  a.controller_preset = s.controller_preset > 0 ? 1 : 0;
  for (int p = 0; p < 4; ++p) a.player_device[p] = s.player_device[p];
  const int* preset = kPresets[s.controller_preset == 1 ? 1 : 0];
  for (int j = 0; j < 16; ++j) {
    // Slot 0 uses the player's own binding where controller_custom_mask has bit j set, else the
    // preset; e.g. mask 0b100 takes controller[2] for action 2 only. Slots 1..3 do the same with
    // pad_mask.
    int first = (s.controller_custom_mask >> j) & 1 ? s.controller[j] : preset[j];
    a.device[0][j] = std::clamp(first, 0, 15);
    for (int slot = 1; slot < 4; ++slot) {
      int v = (s.pad_mask[slot] >> j) & 1 ? s.pad[slot][j] : preset[j];
      a.device[slot][j] = std::clamp(v, 0, 15);
    }
    a.keyboard[j] = std::clamp(s.keyboard[j], 0, 255);
  }
}

InputBindings input_bindings() {
  Atomics& a = g();
  InputBindings b;
  for (int s = 0; s < 4; ++s)
    for (int j = 0; j < 16; ++j) b.device[s][j] = a.device[s][j].load(std::memory_order_relaxed);
  for (int j = 0; j < 16; ++j) b.keyboard[j] = a.keyboard[j].load(std::memory_order_relaxed);
  for (int p = 0; p < 4; ++p) b.player_device[p] = a.player_device[p].load(std::memory_order_relaxed);
  b.keyboard_separate = a.keyboard_separate.load(std::memory_order_relaxed);
  b.controller_preset = a.controller_preset.load(std::memory_order_relaxed);
  b.button_icons = a.button_icons.load(std::memory_order_relaxed);
  return b;
}

}  // namespace nx::plat
