/*
 * Implements the shared helpers of the pipeline tests. They bring the device up, count occurrences
 * of text in the run log, build reflection-only shaders, descriptor bindings and an opaque
 * pipeline key, and swap dispatch slots while compile workers are held. When pipelines are not
 * asynchronous, the swap runs directly on the caller.
 */
#include "tests/pipelines/pl_fixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "nvn/device/nvn_vk.h"
#include "nvn/resources/nvn_pipeline_pool.h"
#include "tests/support/device_start.h"
#include "tests/support/end_at_once.h"

namespace nx::test {
// The program ends at once after its results: the pipeline files are saved first, as
// the program does.
void before_end_at_once() { nvn::flush_pipeline_cache(); }

void with_workers_parked(const std::function<void()>& change) {
  if (!nvn::async_pipelines()) {
    change();
    return;
  }
  // One job per worker, each waiting until all are in: a worker enters only after its
  // previous job is done.
  const u32 workers = nvn::compile_threads_for(std::thread::hardware_concurrency());
  std::mutex m;
  std::condition_variable cv;
  u32 in = 0;
  bool changed = false;
  // The last job to arrive runs change while the others are blocked in wait. Every worker is
  // therefore inside one of these jobs rather than a compile.
  std::vector<std::function<void()>> jobs(workers, [&] {
    std::unique_lock<std::mutex> lock(m);
    if (++in == workers) {
      change();
      changed = true;
      cv.notify_all();
    }
    // change runs with m held, and `changed` releases all the waiting jobs together.
    cv.wait(lock, [&] { return changed; });
  });
  nvn::run_parallel(jobs, {});
}

void device_up() { start_device(); }

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // Each search restarts one past the last match, so overlapping matches count: "aa" in "aaa"
  // gives 2. An empty needle matches at every position, giving the text's size plus one.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::unique_ptr<nvn::ShaderInfo> reflected(nvn::ShaderStage stage, std::vector<nvn::DescriptorBinding> bindings) {
  auto s = std::make_unique<nvn::ShaderInfo>();
  // Every reflected shader gets the same key and no SPIR-V.
  s->key = "00000000000000aa";
  s->stage = stage;
  s->reflection.stage = stage;
  s->reflection.bindings = std::move(bindings);
  return s;
}

nvn::DescriptorBinding binding(u32 set, u32 binding, u32 type, u32 count) {
  nvn::DescriptorBinding b;
  b.set = set;
  b.binding = binding;
  b.type = type;
  b.count = count;
  return b;
}

nvn::PipelineKey opaque_key(const nvn::ShaderInfo* vs, const nvn::ShaderInfo* fs, u8 mask) {
  nvn::PipelineKey k{};
  k.vs = vs;
  k.fs = fs;
  // These match pipeline_test's NVN values: 4 is triangles, 46 is RGBA32F, blend factors 2 and 1
  // are one and zero, equation 1 is add and depth function 8 is always. Unlike PipelineTest::key,
  // stencil ops and the depth format stay zero.
  k.topology = 4;
  k.attribs[0] = {46, 0, 0};
  k.attribs[1] = {46, 16, 0};
  k.attrib_count = 2;
  k.streams[0] = {32, 0};
  k.stream_count = 1;
  for (auto& b : k.blend) b = {0, 2, 1, 2, 1, 1, 1};
  k.channel_mask[0] = mask;
  k.depth_stencil.depth_func = 8;
  k.polygon.polygon_mode = 2;
  k.color_formats[0] = VK_FORMAT_R8G8B8A8_UNORM;
  k.color_count = 1;
  return k;
}

}  // namespace nx::test
