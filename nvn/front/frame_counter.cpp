#include "nvn/front/frame_counter.h"

namespace nx {

std::atomic<u64> g_frame{0};

}  // namespace nx
