// The game window's hooks that the rest of the platform layer calls.
#pragma once
#include <cstdint>

namespace nx::plat {

// One presented frame at `now_ns`, for the metrics window's interval ring.
void overlay_presented(std::uint64_t now_ns);

// The game window exists and is minimised.
bool window_minimized();

}  // namespace nx::plat
