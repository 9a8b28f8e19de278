// The replay side's progress as the guest's waits see it.
#pragma once

namespace nx::nvn {

// Returns once every submit queued so far has been replayed; site names the caller
// for the wait statistics.
void wait_submits_so_far(int site);
// Returns once the replay worker is idle.
void worker_finish();

}  // namespace nx::nvn
