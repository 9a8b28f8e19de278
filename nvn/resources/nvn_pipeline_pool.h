// The compile pool that builds pipelines off the recording thread, and the writer thread
// that saves the pipeline files in the background.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "runtime/types.h"

namespace nx::nvn {

struct AsyncPipeline;
struct PipelineBuild;

// False when NX_ASYNC_PIPELINES begins with '0': pool and writer work run inline.
bool async_pipelines();
// Workers for `hardware_threads` (0 when unknown): 2 below 5, else two fewer, at most 12.
u32 compile_threads_for(u32 hardware_threads);

void run_on_pool(std::function<void()> job);
// Queues the build's compile and returns its record at once.
std::shared_ptr<AsyncPipeline> compile_pipeline_async(std::shared_ptr<PipelineBuild> build);
// Runs every job (on the pool) and returns when all finished; `tick`, when set, runs on
// the calling thread every 16 ms while jobs remain.
void run_parallel(const std::vector<std::function<void()>>& jobs, const std::function<void()>& tick);

void background_write(std::function<void()> job);
// Returns when the writer has nothing queued or running.
void wait_background_writes();

}  // namespace nx::nvn
