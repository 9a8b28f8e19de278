#include "nvn/front/nvn_worker.h"

namespace nx::nvn {

// Submits are not queued to a worker yet: nothing is ever outstanding.
void wait_submits_so_far(int) {}
void worker_finish() {}

}  // namespace nx::nvn
