// Upload deduplication within one submission.
#pragma once
#include "runtime/types.h"

namespace nx::nvn::replay {

// Forgets every earlier copy (the upload space they lie in is about to be reused).
void dedup_reset();
// Drops every copy that overlaps these guest bytes, so the next draw uploads them again.
void dedup_invalidate(const void* host, u64 size);

}  // namespace nx::nvn::replay
