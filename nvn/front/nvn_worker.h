// The replay side's progress as the guest's waits see it: submit counters, the places
// the guest waits at, and the worker that runs submit and present jobs.
#pragma once
#include <atomic>
#include <functional>

#include "runtime/types.h"

namespace nx::nvn {

// One place where the guest waits for the replay. The two time fields add the same
// values; different reports reset them.
struct WaitSite {
  const char* name;
  std::atomic<u64> calls{0}, blocked{0}, blocked_ns{0}, frame_ns{0};
};
// 0 sync wait, 1 queue finish, 2 pool invalidate, 3 pool finalize.
extern WaitSite g_wait_sites[4];
enum : int { kSiteSyncWait = 0, kSiteQueueFinish = 1, kSitePoolInvalidate = 2, kSitePoolFinalize = 3 };

// Submit accounting: a submit is counted when issued and again when its job finished.
// Returns the new count of submits issued.
u64 submit_issued();
void submit_finished();
u64 submits_issued();
u64 submits_done();
// Waits until `target` submits have finished (gives up after 2 s); at once for 0 and
// with NX_SYNC_LOOSE.
void wait_submits(u64 target, int site);
// Returns once every submit queued so far has been replayed; site names the caller
// for the wait statistics.
void wait_submits_so_far(int site);
// Waits that found their submit unfinished.
u64 blocked_submit_waits();

// Runs a job at once on this thread (id 0), or with NX_REPLAY_THREAD=1 queues it for
// the "nvn replay" thread and returns its id.
u64 worker_run(std::function<void()> job);
// Returns once job `id` has finished; at once for 0.
void worker_wait(u64 id);
// Returns once every job handed out so far has finished.
void worker_finish();
// NX_REPLAY_THREAD starts with '1'.
bool worker_threaded();

}  // namespace nx::nvn
