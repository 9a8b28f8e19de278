#include "nvn/frame_timing.h"

namespace nx::ft {

std::atomic<std::uint64_t> g_counter[11];

// The per-present frame trace is not kept yet: nothing to add.
void guest_present(std::uint64_t, std::uint64_t, int) {}

}  // namespace nx::ft
