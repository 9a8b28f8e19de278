// A depth-stencil state bind (eight getter calls into the guest driver and one record)
// against the same eight guest calls made directly plus one plain record.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_ratio.h"
#include "nvn/front/nvn_cmd.h"
#include "nvn/front/nvn_trace.h"
#include "runtime/hle.h"
#include "tests/nvn_front/nvn_guest_fixture.h"

namespace {

namespace nvn = nx::nvn;
using nx::u64;

// Records before each restart, so the buffer's list stays bounded as in the other command
// benchmarks.
constexpr int kListLength = 4096;

// One guest CPU with a 256-byte command buffer, a 64-byte depth-stencil state and 16 bytes for
// getter outputs; the constructor initialises the buffer and fills the state with the guest
// driver's defaults.
struct Setup {
  nx::CPU cpu = nvn_test::fresh_cpu();
  u64 cb = nvn_test::guest_block(256);
  u64 state = nvn_test::guest_block(64);
  u64 out = nvn_test::guest_block(16);
  Setup() {
    cpu.x[0] = cb;
    nx::hle_lookup("nvnCommandBufferInitialize")(cpu);
    nvn::guest_call(cpu, nvn::real_proc(cpu, "nvnDepthStencilStateSetDefaults"), {state});
  }
  void restart() {
    cpu.x[0] = cb;
    nx::hle_lookup("nvnCommandBufferBeginRecording")(cpu);
  }
};

Setup& setup() {
  // Built on first use and shared by both benchmarks, so the guest set-up stays outside the
  // timing.
  static Setup s;
  return s;
}

void BM_DepthStencilBind(benchmark::State& state) {
  Setup& s = setup();
  nx::HostFn bind = nx::hle_lookup("nvnCommandBufferBindDepthStencilState");
  int n = 0;
  for (auto _ : state) {
    // The buffer and state go in x0 and x1 afresh each iteration, since the bind runs on the same
    // CPU every time.
    s.cpu.x[0] = s.cb;
    s.cpu.x[1] = s.state;
    bind(s.cpu);
    if (++n == kListLength) s.restart(), n = 0;
  }
}
BENCHMARK(BM_DepthStencilBind);

void BM_EightGetterCallsAndRecord(benchmark::State& state) {
  Setup& s = setup();
  nx::CPU& cpu = s.cpu;
  // Five of the eight names are GetDepthFunc, so the eight calls use four distinct getters.
  const char* names[] = {"nvnDepthStencilStateGetDepthTestEnable", "nvnDepthStencilStateGetDepthWriteEnable",
                         "nvnDepthStencilStateGetDepthFunc",       "nvnDepthStencilStateGetStencilTestEnable",
                         "nvnDepthStencilStateGetDepthFunc",       "nvnDepthStencilStateGetDepthFunc",
                         "nvnDepthStencilStateGetDepthFunc",       "nvnDepthStencilStateGetDepthFunc"};
  u64 fns[8];
  for (int k = 0; k < 8; ++k) fns[k] = nvn::real_proc(cpu, names[k]);
  nvn::Cmd cmd;
  cmd.op = nvn::Cmd::DepthStencil;
  int n = 0;
  for (auto _ : state) {
    u64 sum = 0;
    // Each getter gets the state and three output addresses 4 bytes apart; their results are
    // summed into cmd.n so no call goes unused.
    for (u64 fn : fns) sum += nvn::guest_call(cpu, fn, {s.state, s.out, s.out + 4, s.out + 8});
    cmd.n = static_cast<nx::u32>(sum);
    nvn::record(s.cb, cmd);
    if (++n == kListLength) s.restart(), n = 0;
  }
}
BENCHMARK(BM_EightGetterCallsAndRecord);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_time_ratio("depth-stencil bind / eight guest getter calls + record", "BM_DepthStencilBind",
                            "BM_EightGetterCallsAndRecord", "at most 6x");
  benchmark::Shutdown();
  return 0;
}
