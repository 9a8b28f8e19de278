#include "nvn/replay/nvn_draw.h"

namespace nx::nvn {

// The draw counters are not logged yet.
void draw_log_stats() {}

}  // namespace nx::nvn
