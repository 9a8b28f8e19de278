// Upload deduplication within one submission.
#pragma once

namespace nx::nvn::replay {

// Forgets every earlier copy (the upload space they lie in is about to be reused).
void dedup_reset();

}  // namespace nx::nvn::replay
