// The metrics window until it draws: presents feed the overlay's panel only.
#include "platform/metrics_window.h"

#include "overlay/overlay.h"
#include "platform/game_window.h"

namespace nx::plat {

void metrics_create(void*) {}
void metrics_configure(bool, bool, bool, bool, bool, int) {}
void metrics_reposition() {}
void overlay_presented(std::uint64_t now_ns) { overlay::presented(now_ns); }

}  // namespace nx::plat
