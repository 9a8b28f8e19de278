#include "nvn/replay/nvn_dedup.h"

namespace nx::nvn::replay {

// Nothing is deduplicated yet, so there is nothing to forget.
void dedup_reset() {}
void dedup_invalidate(const void*, u64) {}

}  // namespace nx::nvn::replay
