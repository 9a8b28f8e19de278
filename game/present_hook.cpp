#include "game/present_hook.h"

#include "game/frame_step.h"
#include "game/frame_step_page.h"
#include "game/seed_guard.h"
#include "game/widescreen.h"

namespace nx::game {

void frame_presented(u64 now_ns, int interval) {
  widescreen_trace(now_ns);
  // The guard's timeout runs on every present, also without a page or after a stall.
  orbel::seed_guard_tick(now_ns);
  static FrameStep step(main_frame_step_page());
  step.present(now_ns, interval);
}

}  // namespace nx::game
