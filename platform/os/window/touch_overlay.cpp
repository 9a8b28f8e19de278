// The on-screen touch controls the present pass draws with the demo switch.
#include <algorithm>
#include <cstring>

#include "game/game_info.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"

namespace nx::plat {

namespace {

struct TouchButton {
  float x, y, radius;
  std::uint64_t button;  // the console button bit
};

constexpr TouchButton kOrbel[9] = {
    {0.905f, 0.74f, 0.105f, 1u << 0},  // A
    {0.775f, 0.86f, 0.085f, 1u << 1},  // B
    {0.775f, 0.60f, 0.085f, 1u << 3},  // Y
    {0.905f, 0.47f, 0.075f, 1u << 2},  // X
    {0.955f, 0.25f, 0.055f, 1u << 9},  // ZR
    {0.955f, 0.07f, 0.045f, 1u << 7},  // R
    {0.045f, 0.07f, 0.045f, 1u << 6},  // L
    {0.545f, 0.07f, 0.04f, 1u << 10},  // Plus
    {0.455f, 0.07f, 0.04f, 1u << 11},  // Minus
};

constexpr OverlayShape kStick{0.15f, 0.72f, 0.12f, 0.1f};

}  // namespace

std::uint64_t touch_overlay(OverlayShape* out, std::uint64_t max) {
  static const bool demo = env_flag("NX_OVERLAY_DEMO");
  static const bool table = std::strcmp(game::kInfo.short_name, "orbel") == 0;
  if (!demo || max == 0) return 0;
  if (!table) {
    out[0] = kStick;
    return 1;
  }
  std::uint64_t n = std::min<std::uint64_t>(max, 9);
  for (std::uint64_t i = 0; i < n; ++i) out[i] = {kOrbel[i].x, kOrbel[i].y, kOrbel[i].radius, 0.22f};
  if (n < max) out[n++] = kStick;
  return n;
}

}  // namespace nx::plat
