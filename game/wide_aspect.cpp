/*
 * Writes a camera aspect onto the frame-step page only when its source size changes. The source is
 * a fixed 1920x1080 by default, or the window's client size when NX_ORBEL_HORPLUS is set to
 * anything but empty or "0".
 */
#include "game/wide_aspect.h"

#include "game/frame_step_page.h"
#include "platform/os/plat.h"
#include "platform/os/window/window_size.h"
#include "runtime/log.h"

namespace nx::game {

void update_wide_aspect(u64 page) {
  static const bool horplus = [] {
    const std::optional<std::string> v = plat::env("NX_ORBEL_HORPLUS");
    return v && !v->empty() && *v != "0";
  }();
  // Only the presenting thread calls this after start-up.
  static u32 last_width = 0, last_height = 0;
  unsigned w = 1920, h = 1080;
  if (horplus) plat::window_size(w, h);
  if (w == 0 || h == 0) w = 1920, h = 1080;
  // By default the first write records 1920x1080, so every later call returns here.
  if (w == last_width && h == last_height) return;
  if (page == 0) return;
  if (horplus) {
    const float aspect = float(w) / float(h);
    write_aspect(page, aspect);
    last_width = w, last_height = h;
    log("widescreen perspective: runtime camera aspect %.5f from window %u x %u", double(aspect), w, h);
  } else {
    write_aspect(page, 16.0f / 9.0f);
    last_width = 1920, last_height = 1080;
  }
}

}  // namespace nx::game
