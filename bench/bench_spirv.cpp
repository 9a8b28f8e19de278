// Reflection and the whole rewrite sequence per module, for a small and a large
// generated fragment stage (inputs, uniform blocks indexed at run time, locals).
// Prints the rewrite time against its budget at the end, from CPU time.
#include <benchmark/benchmark.h>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "bench_ratio.h"

namespace {

using namespace nx;
using namespace nx::nvn::spv;

// `w` starts as the five-word module header, with word 3 (the id bound) written last by
// make_module. `next` starts at 1 because 0 is not a valid SPIR-V id.
struct Gen {
  std::vector<u32> w{kMagic, 0x00010000, 0, 0, 0};
  u32 next = 1;
  u32 id() { return next++; }
  void op(u32 opcode, std::initializer_list<u32> ops) { emit(w, opcode, ops); }
};

// A fragment stage with `inputs` vec4 inputs, `blocks` uniform blocks of 4096 vec4 read
// with a run-time index, `locals` uninitialised vec4 locals and `repeat` copies of the body.
std::vector<u32> make_module(u32 inputs, u32 blocks, u32 locals, u32 repeat) {
  Gen g;
  // Every fixed id is drawn first, in a set order, so the variable-count ids that follow never
  // collide with them.
  u32 glsl = g.id(), main = g.id();
  u32 tvoid = g.id(), tfn = g.id(), tf = g.id(), tv4 = g.id(), ti = g.id(), tu = g.id();
  u32 c0 = g.id(), c4096 = g.id(), tarr = g.id(), tstruct = g.id(), pu = g.id(), puv = g.id();
  u32 pin = g.id(), pfn = g.id(), pout = g.id(), pini = g.id();
  std::vector<u32> in_vars, ubos, loc_vars;
  for (u32 i = 0; i < inputs; ++i) in_vars.push_back(g.id());
  for (u32 i = 0; i < blocks; ++i) ubos.push_back(g.id());
  u32 idx = g.id(), out = g.id();
  g.op(OpCapability, {1});
  // The word count of 6 covers the opcode word, the result id and the four words of the string.
  g.w.push_back(op_word(6, OpExtInstImport));
  g.w.insert(g.w.end(), {glsl, 0x4c534c47, 0x6474732e, 0x3035342e, 0});  // "GLSL.std.450"
  g.op(14, {0, 1});  // OpMemoryModel Logical GLSL450
  // The interface list holds the output, the index input and every vec4 input; the word count on
  // the next line adds one for the opcode word.
  std::vector<u32> ep{4, main, 0x6e69616d, 0, out, idx};
  ep.insert(ep.end(), in_vars.begin(), in_vars.end());
  g.w.push_back(op_word(u32(ep.size() + 1), OpEntryPoint));
  g.w.insert(g.w.end(), ep.begin(), ep.end());
  g.op(OpExecutionMode, {main, 7});
  g.op(OpDecorate, {out, kLocation, 0});
  // The index takes input location 0, so the vec4 inputs are numbered from 1. The output's
  // location 0 is a separate range.
  g.op(OpDecorate, {idx, kLocation, 0});
  g.op(OpDecorate, {idx, 14});  // Flat
  for (u32 i = 0; i < inputs; ++i) g.op(OpDecorate, {in_vars[i], kLocation, i + 1});
  // 16 bytes is one vec4 of 32-bit floats, matching the 4096-element array.
  g.op(OpDecorate, {tarr, 6, 16});  // ArrayStride
  g.op(OpMemberDecorate, {tstruct, 0, 35, 0});  // Offset
  g.op(OpDecorate, {tstruct, kBlock});
  for (u32 i = 0; i < blocks; ++i) {
    g.op(OpDecorate, {ubos[i], kDescriptorSet, 0});
    // Binding numbers start at 1 for each block, all in set 0.
    g.op(OpDecorate, {ubos[i], kBinding, i + 1});
  }
  g.op(OpTypeVoid, {tvoid});
  g.op(OpTypeFunction, {tfn, tvoid});
  g.op(OpTypeFloat, {tf, 32});
  g.op(OpTypeVector, {tv4, tf, 4});
  g.op(OpTypeInt, {ti, 32, 1});
  g.op(OpTypeInt, {tu, 32, 0});
  g.op(OpConstant, {ti, c0, 0});
  g.op(OpConstant, {tu, c4096, 4096});
  g.op(OpTypeArray, {tarr, tv4, c4096});
  g.op(OpTypeStruct, {tstruct, tarr});
  g.op(OpTypePointer, {pu, kUniform, tstruct});
  g.op(OpTypePointer, {puv, kUniform, tv4});
  g.op(OpTypePointer, {pin, kInput, tv4});
  g.op(OpTypePointer, {pfn, kFunction, tv4});
  g.op(OpTypePointer, {pout, kOutput, tv4});
  g.op(OpTypePointer, {pini, kInput, ti});
  for (u32 v : in_vars) g.op(OpVariable, {pin, v, kInput});
  for (u32 v : ubos) g.op(OpVariable, {pu, v, kUniform});
  g.op(OpVariable, {pini, idx, kInput});
  g.op(OpVariable, {pout, out, kOutput});
  g.op(OpFunction, {tvoid, main, 0, tfn});
  g.op(OpLabel, {g.id()});
  for (u32 i = 0; i < locals; ++i) {
    loc_vars.push_back(g.id());
    g.op(OpVariable, {pfn, loc_vars.back(), kFunction});
  }
  u32 i_val = g.id();
  g.op(OpLoad, {ti, i_val, idx});
  u32 acc = g.id();
  // The sum starts from the first input, or from the output variable when there are no inputs.
  g.op(OpLoad, {tv4, acc, in_vars.empty() ? out : in_vars[0]});
  for (u32 r = 0; r < repeat; ++r) {
    for (u32 b : ubos) {
      u32 ch = g.id(), ld = g.id(), sum = g.id();
      // Member 0 of the block indexed by the loaded run-time value: the indexed uniform reads the
      // rewrite is measured on.
      g.op(OpAccessChain, {puv, ch, b, c0, i_val});
      g.op(OpLoad, {tv4, ld, ch});
      g.op(OpFAdd, {tv4, sum, acc, ld});
      acc = sum;
    }
    for (u32 v : in_vars) {
      u32 ld = g.id(), sum = g.id();
      g.op(OpLoad, {tv4, ld, v});
      g.op(OpFAdd, {tv4, sum, acc, ld});
      acc = sum;
    }
    for (u32 v : loc_vars) {
      u32 ld = g.id(), sum = g.id();
      // Each local is loaded before anything is stored to it, so the first read in each body sees
      // an uninitialised value.
      g.op(OpLoad, {tv4, ld, v});
      g.op(OpFAdd, {tv4, sum, acc, ld});
      g.op(OpStore, {v, sum});
      acc = sum;
    }
  }
  g.op(OpStore, {out, acc});
  g.op(OpReturn, {});
  g.op(OpFunctionEnd, {});
  // The bound is one past the highest id handed out.
  g.w[3] = g.next;
  return g.w;
}

// Both modules are generated once, on first use. The small one has 2 inputs, 1 block, 2 locals and
// 1 body; the large one has 24, 14, 64 and 40.
const std::vector<u32>& module_of_size(bool large) {
  static const std::vector<u32> small = make_module(2, 1, 2, 1);
  static const std::vector<u32> big = make_module(24, 14, 64, 40);
  return large ? big : small;
}

void BM_Reflect(benchmark::State& state) {
  // The argument is 0 or 1, which selects the small or the large module.
  const std::vector<u32>& w = module_of_size(state.range(0));
  nx::nvn::ShaderReflection r;
  for (auto _ : state) {
    bool ok = nx::nvn::reflect_spirv(w.data(), w.size(), r, nullptr);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["words"] = double(w.size());
  // Seconds per module, printed with an SI prefix (u, m).
  state.counters["s_per_module"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RewriteSequence(benchmark::State& state) {
  nx::nvn::ShaderInfo shader;
  shader.key = "0000000000000000";
  // Copies the generated module into the shader, so the shared static module is never changed by
  // the rewrite.
  shader.spirv = module_of_size(state.range(0));
  shader.stage = nx::nvn::kStageFragment;
  for (auto _ : state) {
    // The clamp and local passes rewrite every run; no log line on this path.
    std::vector<u32> out = nx::nvn::patched_spirv(&shader, nullptr, 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["words"] = double(shader.spirv.size());
  // Seconds per module, printed with an SI prefix (u, m).
  state.counters["s_per_module"] = benchmark::Counter(
      double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Arguments 0 and 1 give the names "/large:0" and "/large:1" that main uses for its budgets.
BENCHMARK(BM_Reflect)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewriteSequence)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  nx::bench::initialize_interleaved(&argc, argv);
  nx::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nrewrite sequence time / budget, CPU time\n");
  // Divides the measured seconds by the budget: for example, 3e-6 s on the small module against
  // 2e-6 s prints 1.50x. Nothing is printed if the benchmark did not run.
  auto budget = [&](const char* label, const char* name, double budget_s, const char* shown) {
    const double s = reporter.seconds(name);
    if (s > 0) std::printf("%-52s %6.2fx  (target: <= 1x of %s)\n", label, s / budget_s, shown);
  };
  budget("rewrite sequence, small module / budget", "BM_RewriteSequence/large:0", 2e-6, "2 us");
  budget("rewrite sequence, large module / budget", "BM_RewriteSequence/large:1", 0.25e-3, "0.25 ms");
  benchmark::Shutdown();
  return 0;
}
