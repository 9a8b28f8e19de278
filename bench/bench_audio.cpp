// One 5 ms audio tick on the host side: reading the processor's device sink from guest
// memory, mixing its six inputs, taking the block and queuing it on the host output's
// queue, and the device pulling it. Printed as the share of the tick it costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/os/audio/audio_queue.h"
#include "runtime/memory.h"
#include "services/hle_audio_device.h"
#include "services/hle_audio_mix.h"

namespace {

using namespace nx;

std::map<std::string, double> g_ns;
plat::AudioQueue* g_queue;

template <class T>
void put(u64 addr, T v) {
  std::memcpy(reinterpret_cast<void*>(addr), &v, sizeof(T));
}

// A processor with a downmix-free list: one six-input device sink.
u64 make_processor() {
  memory_init();
  u64 buffers = kernel_alloc(6 * 960, 0x1000);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 240; ++i)
      reinterpret_cast<s32*>(buffers)[k * 240 + i] = s32(std::lround(3000 * std::sin(i * 0.13 * (k + 1))));
  u64 list = kernel_alloc(0x1000, 0x1000);
  u64 p = list + 0x20;
  put<u32>(p, 0xCAFEBABE);
  put<u8>(p + 4, 1);
  put<u8>(p + 5, 19);
  put<s16>(p + 6, 0x140);
  put<u64>(p + 0x128, buffers);
  put<u32>(p + 0x130, 6);
  for (int k = 0; k < 6; ++k) put<s16>(p + 0x134 + 2 * k, s16(k));
  u64 proc = kernel_alloc(0x40, 0x40);
  put<u64>(proc, list);
  put<u32>(proc + 0x1c, 1);
  put<u32>(proc + 0x20, 240);
  put<u32>(proc + 0x28, 48000);
  return proc;
}

bool submit(const void* data, u64 bytes, void* context) { return g_queue->push(data, bytes, context); }
u32 queued() { return g_queue->queued(); }

void BM_AudioTick(benchmark::State& state) {
  static const u64 proc = make_processor();
  int channels = int(state.range(0));
  auto capture = std::make_unique<audio::Capture>();
  g_queue = new plat::AudioQueue;
  capture->repriming = false;
  const audio::OutputPort port{submit, queued};
  std::int16_t device[audio::kBlockSamples];
  void* finished[plat::AudioQueue::kCapacity];
  for (auto _ : state) {
    audio::Run run;
    audio::read_run(proc, channels, run);
    std::lock_guard<std::mutex> lock(capture->mutex);
    for (int s = 0; s < run.nsinks; ++s) audio::mix_sink(*capture, run.sinks[s], channels, 0, 80);
    audio::take_block(*capture, channels, g_queue->queued());
    audio::queue_block(*capture, channels, port);
    // The device's side: its pull, and the blocks coming back to the ring.
    size_t n = g_queue->pull(device, size_t(channels) * audio::kFrames, 0.49f, finished);
    for (size_t i = 0; i < n; ++i) capture->free_list.push_back(
        s32((static_cast<s16(*)[audio::kBlockSamples]>(finished[i]) - capture->blocks)));
    benchmark::DoNotOptimize(device[0]);
  }
  delete g_queue;
}
BENCHMARK(BM_AudioTick)->Arg(2)->Arg(6);

class Keep : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) g_ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keep reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_AudioTick/2", "BM_AudioTick/6"}) {
    double ns = g_ns[name];
    if (ns > 0) std::printf("%s: %.3f%% of the 5 ms tick (target under 5%%)\n", name, ns / 5'000'000.0 * 100.0);
  }
  benchmark::Shutdown();
}
