// The queue and sync entry points: submits handed to the worker as jobs, fences and the
// waits that follow them.
#include "nvn/front/nvn_queue.h"

#include <memory>
#include <mutex>
#include <vector>

#include "nvn/device/nvn_frames.h"
#include "nvn/device/nvn_submit.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_binds.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_worker.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx::nvn {

std::atomic<u64> g_presents{0};

namespace {

using ull = unsigned long long;

void QueueInitialize(CPU& cpu) { cpu.x[0] = 1; }
void DoesNothing(CPU&) {}

// The arguments are x0 queue, x1 count and x2 handles. A null handle array still issues an empty
// submit job. Unknown handles are skipped, and only the first five are logged.
void QueueSubmitCommands(CPU& cpu) {
  static std::atomic<u64> submitted{0}, missing{0};
  static const bool deferred = plat::env_flag("NX_DEFERRED_SNAPSHOT");
  static const bool trace_lists = plat::env_flag("NX_NVN_LISTS");
  plat::perf_hint_thread();
  const u64 queue = cpu.x[0];
  const u32 count = u32(cpu.x[1]);
  const u64* handles = reinterpret_cast<const u64*>(cpu.x[2]);
  // An array that is not all guest memory submits nothing.
  if (handles && !guest_array("SubmitCommands", cpu.x[2], count, 8)) return;
  std::vector<std::shared_ptr<CmdList>> lists;
  const u32 n = handles ? count : 0;
  u64 total = submitted.load();
  for (u32 i = 0; i < n; ++i) {
    // total follows the shared counter, so the 1024 log fires only when this call's last increment
    // lands on a multiple.
    total = submitted.fetch_add(1) + 1;
    if (std::shared_ptr<CmdList> list = command_list(handles[i])) {
      lists.push_back(std::move(list));
    } else if (missing.fetch_add(1) < 5) {
      log("nvn: submitted handle %llx is unknown", (ull)handles[i]);
    }
  }
  const u64 presents = g_presents.load();
  if (trace_lists && presents >= 901 && presents <= 904)
    for (u32 i = 0; i < n; ++i) {
      std::shared_ptr<CmdList> list = command_list(handles[i]);
      log("nvn list: submit %llx handle %llu (%zu cmds)", (ull)queue, (ull)handles[i],
          list ? list->commands.size() : size_t(0));
    }
  if (n && total % 1024 == 0) log("nvn: %llu handles submitted, %llu unknown", (ull)total, (ull)missing.load());
  std::shared_ptr<DeferredSnapshot> snapshot;
  // With NX_DEFERRED_SNAPSHOT the snapshot is taken here, on the guest thread, before the job is
  // queued.
  if (deferred) snapshot = std::make_shared<DeferredSnapshot>(deferred_snapshot(lists));
  // Issued before the job is queued, so a wait on submits_issued() always counts this submit; the
  // job marks it finished after gpu_submit.
  submit_issued();
  worker_run([lists = std::move(lists), snapshot = std::move(snapshot)]() mutable {
    gpu_submit(lists, std::move(snapshot));
    submit_finished();
  });
}

// The order is: every submit issued so far, then the worker drained, then the GPU reaching its
// current serial.
void QueueFinish(CPU&) {
  wait_submits(submits_issued(), kSiteQueueFinish);
  worker_finish();
  gpu_wait(gpu_serial());
}

void QueueFenceSync(CPU& cpu) {
  const u64 address = cpu.x[1];
  Sync* sync = get<Sync>(address);
  if (!sync) return;
  // submit counts the submits issued before the fence, so SyncWait first waits for those.
  sync->submit = submits_issued();
  // The serial is taken after the submits before the fence have been replayed.
  sync->job = worker_run([address] {
    // The sync is looked up again when the job runs, because it may have been finalized in the
    // meantime.
    if (Sync* s = get<Sync>(address)) s->serial = gpu_serial();
  });
}

// Returns 1 without waiting.
void QueueWaitSync(CPU& cpu) { cpu.x[0] = 1; }

void SyncInitialize(CPU& cpu) {
  make<Sync>(cpu.x[0]);
  cpu.x[0] = 1;
}

void SyncFinalize(CPU& cpu) { destroy(cpu.x[0]); }

void SyncWait(CPU& cpu) {
  if (Sync* sync = get<Sync>(cpu.x[0])) {
    wait_submits(sync->submit, kSiteSyncWait);
    worker_wait(sync->job);
    // A serial of 0 means the fence job never set one, so no GPU wait is made.
    if (u64 serial = sync->serial) gpu_wait(serial);
  }
  // x0 is set to 0 whether or not a sync was found.
  cpu.x[0] = 0;
}

HleRegistrar g_queue_init("nvnQueueInitialize", entry_point<QueueInitialize, Touches::host>);
HleRegistrar g_queue_final("nvnQueueFinalize", entry_point<DoesNothing, Touches::host>);
HleRegistrar g_queue_submit("nvnQueueSubmitCommands", entry_point<QueueSubmitCommands, Touches::guest>);
HleRegistrar g_queue_flush("nvnQueueFlush", entry_point<DoesNothing, Touches::host>);
HleRegistrar g_queue_finish("nvnQueueFinish", entry_point<QueueFinish, Touches::host>);
HleRegistrar g_queue_fence("nvnQueueFenceSync", entry_point<QueueFenceSync, Touches::host>);
HleRegistrar g_queue_wait("nvnQueueWaitSync", entry_point<QueueWaitSync, Touches::host>);
HleRegistrar g_sync_init("nvnSyncInitialize", entry_point<SyncInitialize, Touches::host>);
HleRegistrar g_sync_final("nvnSyncFinalize", entry_point<SyncFinalize, Touches::host>);
HleRegistrar g_sync_wait("nvnSyncWait", entry_point<SyncWait, Touches::host>);

}  // namespace
}  // namespace nx::nvn
