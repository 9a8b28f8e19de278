#include "nvn/frame_timing.h"

namespace nx::ft {

std::atomic<std::uint64_t> g_counter[11];

}  // namespace nx::ft
