// Where the game window goes when its client size changes.
#include <algorithm>

#include "platform/os/window/window_layout.h"

namespace nx::plat {

Placement resized_placement(const Placement& last, int x, int y, int ow, int oh, int w, int h) {
  const bool unmoved = last.made && last.x == x && last.y == y;
  Placement p;
  p.wanted_x = (unmoved ? last.wanted_x : x) + (ow - w) / 2;
  p.wanted_y = (unmoved ? last.wanted_y : y) + (oh - h) / 2;
  p.x = std::max(p.wanted_x, 0);
  p.y = std::max(p.wanted_y, 0);
  p.made = true;
  return p;
}

}  // namespace nx::plat
