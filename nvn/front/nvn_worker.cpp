/*
 * Runs present jobs in the order they are given, either at once on the caller's thread or, when
 * NX_REPLAY_THREAD starts with '1', on one replay thread started by the first job. Each queued job
 * gets an id one above the last, and the thread records the id of each job it finishes, so
 * worker_wait(id) returns once that job and every earlier one are done. Separately, submits are
 * counted as issued and finished, and wait_submits holds a CPU wait until a given submit has
 * finished, for at most 2 s, adding the time to a wait site. NX_SYNC_LOOSE turns these waits off.
 */
#include "nvn/front/nvn_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {

// The site argument of wait_submits indexes this array, from 0 to 3 in this order.
WaitSite g_wait_sites[4] = {{"sync wait"}, {"queue finish"}, {"pool invalidate"}, {"pool finalize"}};

namespace {

// Submit counters; never held together with the worker's lock.
std::mutex g_sub_lock;
std::condition_variable g_sub_cv;
u64 g_sub_called = 0;
u64 g_sub_done = 0;
// Counts the waits that found their submit not yet finished; it is atomic so it can be read
// without the lock.
std::atomic<u64> g_sub_blocked{0};

// The worker: never freed, its thread runs until the process is gone.
struct Worker {
  std::mutex lock;
  std::condition_variable cv, done_cv;
  std::deque<std::pair<u64, std::function<void()>>> jobs;
  bool started = false;
  u64 enqueued = 0;
  u64 done = 0;
};
Worker& g_worker = *new Worker;

void worker_body(void*) {
  plat::set_thread_name("nvn replay");
  for (;;) {
    std::pair<u64, std::function<void()>> job;
    {
      std::unique_lock<std::mutex> hold(g_worker.lock);
      g_worker.cv.wait(hold, [] { return !g_worker.jobs.empty(); });
      job = std::move(g_worker.jobs.front());
      g_worker.jobs.pop_front();
    }
    // The job runs without the lock held, so jobs can still be queued while it runs.
    job.second();
    // The job's captured values are released before it is reported done.
    job.second = nullptr;
    {
      std::lock_guard<std::mutex> hold(g_worker.lock);
      // Because jobs run in queue order, done = id means every job with a smaller id has finished.
      g_worker.done = job.first;
    }
    g_worker.done_cv.notify_all();
  }
}

bool sync_loose() {
  static const bool on = plat::env_flag("NX_SYNC_LOOSE");
  return on;
}

}  // namespace

u64 submit_issued() {
  std::lock_guard<std::mutex> hold(g_sub_lock);
  return ++g_sub_called;
}

void submit_finished() {
  {
    std::lock_guard<std::mutex> hold(g_sub_lock);
    g_sub_done += 1;
  }
  g_sub_cv.notify_all();
}

u64 submits_issued() {
  std::lock_guard<std::mutex> hold(g_sub_lock);
  return g_sub_called;
}

u64 submits_done() {
  std::lock_guard<std::mutex> hold(g_sub_lock);
  return g_sub_done;
}

u64 blocked_submit_waits() { return g_sub_blocked.load(); }

void wait_submits(u64 target, int site) {
  // Target 0 means there is nothing to wait for.
  if (sync_loose() || target == 0) return;
  WaitSite& s = g_wait_sites[site];
  s.calls.fetch_add(1, std::memory_order_relaxed);
  const u64 start = plat::monotonic_ns();
  {
    std::unique_lock<std::mutex> hold(g_sub_lock);
    // A submit that is already finished returns here, so it counts as a call but not as a blocked
    // wait.
    if (g_sub_done >= target) return;
    u64 blocked = g_sub_blocked.fetch_add(1) + 1;
    if (blocked == 1 || blocked % 1000 == 0)
      log("nvn: %llu CPU waits blocked on a submit still being replayed", (unsigned long long)blocked);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // After 2 s the wait is logged and given up, and the caller goes on as if the submit had
    // finished.
    if (!g_sub_cv.wait_until(hold, deadline, [&] { return g_sub_done >= target; }))
      log("nvn: a CPU wait gave up after 2 s on submit %llu (%llu done)", (unsigned long long)target,
          (unsigned long long)g_sub_done);
  }
  const u64 spent = plat::monotonic_ns() - start;
  s.blocked.fetch_add(1, std::memory_order_relaxed);
  s.blocked_ns.fetch_add(spent, std::memory_order_relaxed);
  s.frame_ns.fetch_add(spent, std::memory_order_relaxed);
}

// Waits for every submit issued before this call.
void wait_submits_so_far(int site) { wait_submits(submits_issued(), site); }

bool worker_threaded() {
  static const bool on = plat::env("NX_REPLAY_THREAD").value_or("").starts_with('1');
  return on;
}

u64 worker_run(std::function<void()> job) {
  if (!worker_threaded()) {
    // Without the thread, the job runs here and answers id 0, which worker_wait treats as nothing
    // to wait for.
    job();
    return 0;
  }
  u64 id;
  {
    std::lock_guard<std::mutex> hold(g_worker.lock);
    if (!g_worker.started) {
      g_worker.started = true;
      // The thread is started under the lock on the first job, so there is never more than one;
      // its handle is closed at once, and the thread keeps running.
      plat::ThreadHandle t = plat::start_thread(worker_body, nullptr, 0);
      if (!t) fatal("nvn: cannot start the replay thread");
      plat::close_thread(t);
    }
    id = ++g_worker.enqueued;
    g_worker.jobs.emplace_back(id, std::move(job));
  }
  g_worker.cv.notify_one();
  return id;
}

void worker_wait(u64 id) {
  if (id == 0) return;
  std::unique_lock<std::mutex> hold(g_worker.lock);
  g_worker.done_cv.wait(hold, [&] { return g_worker.done >= id; });
}

// Waits only for the jobs queued before this call; jobs added later may still be running when it
// returns.
void worker_finish() {
  u64 last;
  {
    std::lock_guard<std::mutex> hold(g_worker.lock);
    last = g_worker.enqueued;
  }
  worker_wait(last);
}

}  // namespace nx::nvn
