/*
 * Runs pipeline compiles and other jobs on a fixed set of detached worker threads, and file writes
 * on one separate writer thread. Both are created on first use. Workers take jobs from a shared
 * deque under one mutex. compile_pipeline_async fills an AsyncPipeline record when its compile
 * ends. run_parallel spreads a job list over the workers and waits for it. At exit the pool
 * closes: queued jobs are dropped and exit waits for the running ones. background_write queues
 * work for the writer in order, and wait_background_writes waits for it to drain. With
 * async_pipelines off, every job runs inline on the caller.
 */
#include "nvn/resources/nvn_pipeline_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline.h"
#include "nvn/resources/nvn_pipeline_build.h"
#include "nvn/resources/nvn_pipeline_cache.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "vk/vk_gen.h"

namespace nx::nvn {
namespace {

using Job = std::function<void()>;

// The handle is closed at once, because no thread is ever joined; a worker that cannot start ends
// the process.
void start_detached(void (*fn)(void*), void* arg) {
  plat::ThreadHandle t = plat::start_thread(fn, arg, 0);
  if (!t) {
    log("nvn/vk: a pipeline worker thread could not be started");
    plat::exit_process(1);
  }
  plat::close_thread(t);
}

// Lets close() tell whether it is itself running inside a job.
thread_local bool t_pool_worker = false;

// Jobs write what exit destroys (the pipeline-library parts, the loader's and driver's
// statics), so once exit begins workers take no more jobs and exit waits for the running
// ones; a job queued after that runs on the caller's thread.
struct Pool {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<Job> jobs;
  u32 threads = 0;
  // Jobs now executing outside the lock; close() waits on this count.
  u32 running = 0;
  bool closed = false;

  void push(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!closed) {
        jobs.push_back(std::move(job));
        cv.notify_one();
        return;
      }
    }
    job();
  }
  // Queues every job under one lock and wakes every worker at once.
  void push_all(std::vector<Job> batch) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!closed) {
        for (Job& job : batch) jobs.push_back(std::move(job));
        cv.notify_all();
        return;
      }
    }
    for (Job& job : batch) job();
  }
  static void worker(void* arg) {
    t_pool_worker = true;
    Pool* p = static_cast<Pool*>(arg);
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
      // After close, workers sleep here for good, even if jobs are still queued.
      p->cv.wait(lock, [&] { return !p->jobs.empty() && !p->closed; });
      Job job = std::move(p->jobs.front());
      p->jobs.pop_front();
      ++p->running;
      lock.unlock();
      job();
      // The job and its captures are destroyed before `running` drops, so close() also waits for
      // that destruction.
      job = nullptr;
      lock.lock();
      --p->running;
      // Only close() waits on `idle`, so it is notified only once closed.
      if (p->closed) p->idle.notify_all();
    }
  }
  void close() {
    std::deque<Job> dropped;
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    // Dropped jobs never run; they are destroyed when close returns, after the lock is released.
    dropped.swap(jobs);
    // A worker that ends the process waits only for the others.
    const u32 self = t_pool_worker ? 1 : 0;
    // For example, when a job calls exit, `running` counts that job itself, so waiting for 0 would
    // never end; waiting for 1 is enough.
    idle.wait(lock, [&] { return running <= self; });
  }
};

// A plain pointer so that the atexit callback, which cannot capture, can reach the pool.
Pool* g_pool = nullptr;

void close_pool_at_exit() { g_pool->close(); }

Pool& pool() {
  // Built once, under the thread-safe static initialisation; the pool is never freed, so workers
  // still blocked at exit point at live memory.
  static Pool* p = [] {
    plat::settle_heaps();
    auto* made = new Pool;
    made->threads = compile_threads_for(std::thread::hardware_concurrency());
    for (u32 i = 0; i < made->threads; ++i) start_detached(&Pool::worker, made);
    g_pool = made;
    std::atexit(close_pool_at_exit);
    log("nvn/vk: %u pipeline compile threads", made->threads);
    return made;
  }();
  return *p;
}

// A single thread, so writes run one at a time in the order they were queued; unlike Pool it never
// closes.
struct Writer {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable idle;
  std::deque<Job> jobs;
  bool busy = false;

  static void thread(void* arg) {
    Writer* w = static_cast<Writer*>(arg);
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
      w->cv.wait(lock, [&] { return !w->jobs.empty(); });
      Job job = std::move(w->jobs.front());
      w->jobs.pop_front();
      w->busy = true;
      lock.unlock();
      job();
      lock.lock();
      w->busy = false;
      // Notified only when the queue is empty, matching the predicate of wait_background_writes.
      if (w->jobs.empty()) w->idle.notify_all();
    }
  }
};

// Null until the first background_write, so waiting before any write returns without starting the
// thread.
std::atomic<Writer*> g_writer{nullptr};

Writer& writer() {
  static Writer* w = [] {
    auto* made = new Writer;
    start_detached(&Writer::thread, made);
    return made;
  }();
  return *w;
}

}  // namespace

bool async_pipelines() {
  static const bool on = plat::env("NX_ASYNC_PIPELINES").value_or("1")[0] != '0';
  return on;
}

// For example: 0 or 4 give 2, 8 gives 6, and 16 gives 14, capped to 12.
u32 compile_threads_for(u32 h) { return h < 5 ? 2 : std::min(h - 2, 12u); }

void run_on_pool(Job job) { pool().push(std::move(job)); }

void AsyncPipeline::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  cv.wait(lock, [&] { return done; });
}

std::shared_ptr<AsyncPipeline> compile_pipeline_async(std::shared_ptr<PipelineBuild> build) {
  pipeline_cache();
  auto job = std::make_shared<AsyncPipeline>();
  job->build = std::move(build);
  // The job holds the record by shared_ptr, so the record outlives a caller that drops it.
  run_on_pool([job] {
    const u64 start = plat::monotonic_ns();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result =
        vk::p_vkCreateGraphicsPipelines(vk_device(), pipeline_cache(), 1, &job->build->info, nullptr, &pipeline);
    const u64 ns = plat::monotonic_ns() - start;
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      // A failed compile stores a null pipeline but keeps its VkResult.
      job->pipeline = result == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
      job->result = result;
      job->ns = ns;
      job->done = true;
      // The release store lets readers poll `ready` without the mutex and still see the fields
      // written before it.
      job->ready.store(true, std::memory_order_release);
    }
    job->cv.notify_all();
  });
  return job;
}

void run_parallel(const std::vector<Job>& jobs, const Job& tick) {
  if (!async_pipelines()) {
    for (const Job& job : jobs) {
      job();
      if (tick) tick();
    }
    return;
  }
  // Checked after the inline path; an empty list starts no pool.
  if (jobs.empty()) return;
  // One runner per worker takes the jobs in turn by an atomic index, so workers never
  // queue on the pool's lock between jobs; the last job done wakes the caller.
  struct Remaining {
    std::mutex mutex;
    std::condition_variable cv;
    const std::vector<Job>* jobs;
    size_t n;
    std::atomic<size_t> next{0};
    std::atomic<size_t> count;
    bool done = false;
  };
  // Shared, because runners may still be claiming past the end after the caller has returned.
  auto left = std::make_shared<Remaining>();
  left->jobs = &jobs;
  left->n = jobs.size();
  left->count.store(jobs.size(), std::memory_order_relaxed);
  // For example, 12 workers and 3 jobs give 3 runners. If the pool is closed, push_all runs the
  // runners on this thread, so every job is done before the wait below.
  const size_t runners = std::min<size_t>(pool().threads, jobs.size());
  std::vector<Job> batch;
  batch.reserve(runners);
  for (size_t r = 0; r < runners; ++r)
    // The caller's vector is read only for a job not yet done, while the caller waits;
    // a runner that finds none left touches nothing of the caller's.
    batch.push_back([left] {
      // Each index goes to exactly one runner; an index at or past n ends that runner.
      for (size_t i; (i = left->next.fetch_add(1, std::memory_order_relaxed)) < left->n;) {
        (*left->jobs)[i]();
        // Exactly one runner sees the count go from 1, and acq_rel lets it see the other jobs'
        // writes before it signals.
        if (left->count.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
        std::lock_guard<std::mutex> lock(left->mutex);
        left->done = true;
        left->cv.notify_all();
      }
    });
  pool().push_all(std::move(batch));
  std::unique_lock<std::mutex> lock(left->mutex);
  if (!tick) {
    left->cv.wait(lock, [&] { return left->done; });
    return;
  }
  for (;;) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(16000000);
    // Each wait lasts at most 16 ms. The tick runs with the lock released, so a finishing runner
    // can still take the lock and set done.
    if (left->cv.wait_until(lock, until, [&] { return left->done; })) return;
    lock.unlock();
    tick();
    lock.lock();
  }
}

void background_write(Job job) {
  if (!async_pipelines()) {
    job();
    return;
  }
  Writer& w = writer();
  // Published before the push, so the acquire in wait_background_writes finds a writer once any
  // job has been queued.
  g_writer.store(&w, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.jobs.push_back(std::move(job));
  }
  w.cv.notify_one();
}

void wait_background_writes() {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (!w) return;
  std::unique_lock<std::mutex> lock(w->mutex);
  // An empty queue is not enough: a job the writer has already taken may still be running.
  w->idle.wait(lock, [&] { return w->jobs.empty() && !w->busy; });
}

}  // namespace nx::nvn
