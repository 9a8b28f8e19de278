// Recording and handle lookups: `record` against a plain vector append of the same
// record, with and without a 28-byte payload, and `command_list` against a bare map
// lookup over as many live handles.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_ratio.h"
#include "nvn/front/nvn_cmd.h"
#include "runtime/cpu.h"
#include "runtime/hle.h"

namespace {

namespace nvn = nx::nvn;
using nx::u64;
using nx::u8;

// Each benchmark counts its own records and, at this count, restarts its buffer or replaces its
// vector, so both sides pay that cost once per 4096 records inside the timed loop.
constexpr int kListLength = 4096;  // lists restart here so memory stays flat

// Makes one command buffer on first use: a zeroed CPU with x[0] pointing at a static 32-word block
// goes to the nvnCommandBufferInitialize handler, and the block's address then serves every
// benchmark in the run.
u64 command_buffer() {
  static u64 block[32];
  static u64 address = [] {
    auto cpu = std::make_unique<nx::CPU>();
    // Zeroing the whole CPU leaves no stray register value besides x[0] for the handler to see.
    std::memset(cpu.get(), 0, sizeof(nx::CPU));
    cpu->x[0] = reinterpret_cast<u64>(block);
    nx::hle_lookup("nvnCommandBufferInitialize")(*cpu);
    return reinterpret_cast<u64>(block);
  }();
  return address;
}

// Starts a new recording on the buffer through the nvnCommandBufferBeginRecording handler, with
// the same zeroed-CPU set-up as command_buffer.
void restart(u64 cb) {
  auto cpu = std::make_unique<nx::CPU>();
  std::memset(cpu.get(), 0, sizeof(nx::CPU));
  cpu->x[0] = cb;
  nx::hle_lookup("nvnCommandBufferBeginRecording")(*cpu);
}

// One fixed DrawArrays record, used unchanged by both record and the vector append, so both sides
// copy the same value.
nvn::Cmd draw() {
  nvn::Cmd c;
  c.op = nvn::Cmd::DrawArrays;
  c.n = 4;
  c.i[1] = 3;
  c.i[3] = 1;
  return c;
}

void BM_Record(benchmark::State& state) {
  u64 cb = command_buffer();
  nvn::Cmd c = draw();
  int n = 0;
  for (auto _ : state) {
    nvn::record(cb, c);
    // The comma keeps the restart and the counter reset under one if.
    if (++n == kListLength) restart(cb), n = 0;
  }
}
BENCHMARK(BM_Record);

void BM_RecordPayload(benchmark::State& state) {
  u64 cb = command_buffer();
  nvn::Cmd c = draw();
  // The same record with the Blend op, carrying 28 payload bytes of which only the first three are
  // non-zero.
  c.op = nvn::Cmd::Blend;
  u8 payload[28] = {1, 2, 3};
  int n = 0;
  for (auto _ : state) {
    nvn::record(cb, c, payload, sizeof payload);
    if (++n == kListLength) restart(cb), n = 0;
  }
}
BENCHMARK(BM_RecordPayload);

void BM_VectorPushBack(benchmark::State& state) {
  auto list = std::make_shared<std::vector<nvn::Cmd>>();
  nvn::Cmd c = draw();
  int n = 0;
  for (auto _ : state) {
    list->push_back(c);
    // The vector is never read, so ClobberMemory keeps the append from being dropped or merged
    // across iterations.
    benchmark::ClobberMemory();
    // Assigning a fresh vector frees the old one, so its freeing and the regrowth from empty fall
    // inside the timing, as the restart does for record.
    if (++n == kListLength) list = std::make_shared<std::vector<nvn::Cmd>>(), n = 0;
  }
}
BENCHMARK(BM_VectorPushBack);

std::vector<u64> g_handles;

// Only grows, so the 262144 run keeps the 1024 run's handles and adds to them; starts are 32
// apart, so the third list starts at 0x7000000040.
void live_handles(size_t count) {
  while (g_handles.size() < count) {
    u64 start = 0x7000000000 + g_handles.size() * 32;
    g_handles.push_back(nvn::register_list(std::make_shared<nvn::CmdList>(), start, start + 16, 1, 2, 0));
  }
}

void BM_CommandList(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  live_handles(count);
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nvn::command_list(g_handles[k]));
    // Stepping by the odd number 7919 modulo a power of two reaches every handle, in a scattered
    // order rather than neighbour after neighbour.
    k = (k + 7919) % count;
  }
}
BENCHMARK(BM_CommandList)->Arg(1024)->Arg(262144);

void BM_MapFind(benchmark::State& state) {
  size_t count = static_cast<size_t>(state.range(0));
  std::map<u64, std::shared_ptr<nvn::CmdList>> map;
  // Keys start at 1 to match the lookup's k + 1.
  for (size_t k = 0; k < count; ++k) map[k + 1] = std::make_shared<nvn::CmdList>();
  size_t k = 0;
  for (auto _ : state) {
    auto it = map.find(k + 1);
    benchmark::DoNotOptimize(it);
    k = (k + 7919) % count;
  }
}
BENCHMARK(BM_MapFind)->Arg(1024)->Arg(262144);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("record / vector push_back", "BM_Record", "BM_VectorPushBack", "at most 6x");
  reporter.print_time_ratio("record with a 28-byte payload / vector push_back", "BM_RecordPayload",
                            "BM_VectorPushBack", "at most 16x");
  reporter.print_time_ratio("command_list / map find, 1,024 handles", "BM_CommandList/1024", "BM_MapFind/1024",
                            "at most 3x");
  reporter.print_time_ratio("command_list / map find, 262,144 handles", "BM_CommandList/262144",
                            "BM_MapFind/262144", "at most 3x");
  benchmark::Shutdown();
  return 0;
}
