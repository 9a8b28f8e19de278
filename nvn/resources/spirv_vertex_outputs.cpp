// User outputs of four floats start as (0, 0, 0, 1) so a vertex stage that leaves one
// unwritten hands the fragment stage a defined value.
#include <map>
#include <set>

#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {

// Stores (0, 0, 0, 1) into every Output variable that is a vec4 of 32-bit floats, carries a
// Location and is not a BuiltIn. The stores come first in the vertex entry point's function. It
// returns false when there is no such variable, no vertex entry point or no function.
bool init_vertex_outputs(const std::vector<u32>& w, std::vector<u32>& out) {
  using namespace spv;
  std::vector<Inst> insts;
  if (!decode(w, insts)) return false;

  bool have_entry = false;
  u32 entry = 0, f32 = 0, vec4 = 0;
  std::map<u32, u32> out_ptr;
  u64 first_fn = 0;
  bool have_fn = false;
  std::vector<u32> candidates;
  std::set<u32> located, builtin;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    switch (in.opcode) {
      case OpEntryPoint:
        // Execution model 0 is Vertex. With several vertex entry points, the last one is used.
        if (in.count >= 3 && p[1] == 0) {
          have_entry = true;
          entry = p[2];
        }
        break;
      case OpTypeFloat: if (in.count == 3 && p[2] == 32) f32 = p[1]; break;
      // A vec4 is only recognised once the 32-bit float type has been seen; later declarations of
      // either type replace earlier ones.
      case OpTypeVector: if (in.count == 4 && f32 && p[2] == f32 && p[3] == 4) vec4 = p[1]; break;
      case OpTypePointer: if (in.count == 4 && p[2] == kOutput) out_ptr[p[1]] = p[3]; break;
      case OpFunction:
        if (!have_fn) {
          have_fn = true;
          first_fn = in.index;
        }
        break;
      case OpVariable:
        if (in.count >= 4 && p[3] == kOutput) {
          auto it = out_ptr.find(p[1]);
          if (it != out_ptr.end() && vec4 && it->second == vec4) candidates.push_back(p[2]);
        }
        break;
      case OpDecorate:
        if (in.count >= 4 && p[2] == kLocation) located.insert(p[1]);
        if (in.count >= 3 && p[2] == kBuiltIn) builtin.insert(p[1]);
        break;
      default: break;
    }
  }
  std::vector<u32> kept;
  for (u32 v : candidates)
    if (located.count(v) && !builtin.count(v)) kept.push_back(v);
  if (!have_entry || kept.empty() || !have_fn) return false;

  u32 b = w[3];
  // The three constants go just before the first function, after every declaration they need.
  out.assign(w.begin(), w.begin() + first_fn);
  emit(out, OpConstant, {f32, b, 0});
  emit(out, OpConstant, {f32, b + 1, 0x3F800000});
  emit(out, OpConstantComposite, {vec4, b + 2, b, b, b, b + 1});
  bool in_entry = false, stored = false;
  for (const Inst& in : insts) {
    if (in.index < first_fn) continue;
    const u32* p = &w[in.index];
    if (in.opcode == OpFunction) in_entry = in.count >= 3 && p[2] == entry;
    // The stores go after the function's OpFunction, its parameters, its label and its OpVariable
    // instructions, because SPIR-V requires a function's variables at the start of its first
    // block.
    if (in_entry && !stored && in.opcode != OpFunction && in.opcode != OpFunctionParameter &&
        in.opcode != OpVariable && in.opcode != OpLabel) {
      for (u32 v : kept) emit(out, OpStore, {v, b + 2});
      stored = true;
    }
    out.insert(out.end(), p, p + in.count);
  }
  // An entry function with nothing after its variables gets no stores, and then the module is left
  // unchanged.
  if (!stored) return false;
  out[3] = b + 3;
  return true;
}

}  // namespace nx::nvn
