// Run-time array indices into uniform blocks of set 0 are clamped to 4095 (unsigned), so a
// stray index cannot read past the bound range.
#include <algorithm>
#include <map>
#include <utility>

#include "nvn/resources/spirv_id_map.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {
namespace {

// What the pass knows of one id.
struct IdInfo {
  // Bits of `flags`. Each kHas bit marks the matching field as set, and kInt32 tells whether
  // `clamp` applies.
  enum : u16 {
    kInt32 = 1,  // a 32-bit integer type; `clamp` is its 4095 constant, 0 for none
    kConstant = 4,
    kUniformVar = 8,
    kBufferBlock = 16,
    kHasPointee = 32,
    kHasVarType = 64,
    kHasBinding = 128,
    kHasSet = 256,
    kHasResultType = 512,
  };
  u16 flags = 0;
  u32 clamp = 0, pointee = 0, var_type = 0, binding = 0, set = 0, result_type = 0;
};

// The ids' table with a flag test.
class IdTable : public IdMap<IdInfo> {
 public:
  // True only when the id has an entry and that entry carries `flag`.
  bool has(u32 id, u16 flag) const {
    const IdInfo* i = find(id);
    return i && (i->flags & flag);
  }
};

// These are thread_local and reused from call to call, so their storage persists between modules;
// each call resets the id table to the module's bound.
thread_local IdTable t_ids;
thread_local std::vector<spv::Inst> t_insts;

}  // namespace

// Returns true and fills `out` only when at least one access chain was clamped. `binding_mask`
// gets bit N for each set-0 uniform binding N (0 to 63) that has such a chain, and stays 0 on
// every early return.
bool clamp_uniform_indices(const std::vector<u32>& w, std::vector<u32>& out, u64* binding_mask) {
  using namespace spv;
  if (binding_mask) *binding_mask = 0;
  std::vector<Inst>& insts = t_insts;
  if (!decode(w, insts)) return false;

  u32 glsl = 0;
  IdTable& ids = t_ids;
  ids.reset(w[3], w.size());
  std::vector<u32> int32_types, uniform_vars;  // ids with kInt32, kUniformVar
  // w.size() means no OpFunction has been seen yet. From the first one on, instructions count as
  // in a function.
  u64 first_fn = w.size();
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    bool in_function = in.index >= first_fn;
    switch (in.opcode) {
      case OpExtInstImport:
        if (in.count >= 3 && literal_string(p + 2, in.count - 2) == "GLSL.std.450") glsl = p[1];
        break;
      case OpTypeInt:
        if (in.count == 4 && p[2] == 32) {
          IdInfo& t = ids.at(p[1]);
          if (!(t.flags & IdInfo::kInt32)) int32_types.push_back(p[1]);
          t.flags |= IdInfo::kInt32;
        }
        break;
      case OpConstant:
        if (in.count >= 4) {
          ids.at(p[2]).flags |= IdInfo::kConstant;
          // A 4095 constant of a 32-bit integer type is reused as that type's clamp value, so no
          // new constant is needed for it. This relies on the type being declared before the
          // constant.
          if (p[3] == 4095 && ids.has(p[1], IdInfo::kInt32)) ids.at(p[1]).clamp = p[2];
        }
        break;
      case OpFunction:
        if (first_fn == w.size()) first_fn = in.index;
        break;
      case OpTypePointer:
        if (in.count == 4) {
          IdInfo& t = ids.at(p[1]);
          t.flags |= IdInfo::kHasPointee;
          t.pointee = p[3];
        }
        break;
      case OpVariable:
        if (in.count >= 4 && p[3] == kUniform) {
          IdInfo& v = ids.at(p[2]);
          if (!(v.flags & IdInfo::kUniformVar)) uniform_vars.push_back(p[2]);
          v.flags |= IdInfo::kUniformVar | IdInfo::kHasVarType;
          v.var_type = p[1];
        }
        break;
      case OpDecorate:
        if (in.count >= 3 && p[2] == kBufferBlock) ids.at(p[1]).flags |= IdInfo::kBufferBlock;
        if (in.count >= 4 && p[2] == kBinding) {
          IdInfo& v = ids.at(p[1]);
          v.flags |= IdInfo::kHasBinding;
          v.binding = p[3];
        }
        if (in.count >= 4 && p[2] == kDescriptorSet) {
          IdInfo& v = ids.at(p[1]);
          v.flags |= IdInfo::kHasSet;
          v.set = p[3];
        }
        break;
      default:
        break;
    }
    // For these instructions in function bodies, word 1 is read as the result type and word 2 as
    // the result id. Only the first record for an id is kept.
    if (in_function && in.count >= 3 && in.opcode != OpFunction && in.opcode != OpStore &&
        in.opcode != OpDecorate && !(in.opcode >= 246 && in.opcode <= 256)) {
      IdInfo& r = ids.at(p[2]);  // the defining instruction comes first
      if (!(r.flags & IdInfo::kHasResultType)) {
        r.flags |= IdInfo::kHasResultType;
        r.result_type = p[1];
      }
    }
  }
  // The clamp is a GLSL.std.450 extended instruction, so without that import the module is left
  // unchanged.
  if (!glsl) return false;
  // A BufferBlock struct in the Uniform class is a storage buffer (SPIR-V before 1.3): its
  // arrays are not bounded by a uniform range and must not be clamped.
  for (u32 id : uniform_vars) {
    IdInfo& v = ids.at(id);
    const IdInfo* ptr = ids.find(v.var_type);
    if (ptr && (ptr->flags & IdInfo::kHasPointee) && ids.has(ptr->pointee, IdInfo::kBufferBlock))
      v.flags &= u16(~IdInfo::kUniformVar);
  }

  // The clamped chains: instruction and the index's integer type, in module order.
  std::vector<std::pair<size_t, u32>> chains;
  u64 mask = 0;
  for (size_t i = 0; i < insts.size(); ++i) {
    const Inst& in = insts[i];
    // Word 5 is the chain's second index, the one after the block member index. A chain needs at
    // least six words to have it.
    if ((in.opcode != OpAccessChain && in.opcode != OpInBoundsAccessChain) || in.count < 6) continue;
    const u32* p = &w[in.index];
    u32 base = p[3], index = p[5];
    const IdInfo* b = ids.find(base);
    // Constant indices are left alone; only run-time ones are clamped.
    if (!b || !(b->flags & IdInfo::kUniformVar) || ids.has(index, IdInfo::kConstant)) continue;
    // A variable with no DescriptorSet decoration counts as set 0.
    if ((b->flags & IdInfo::kHasSet) && b->set != 0) continue;
    // Bindings above 63 would not fit the 64-bit mask, so they are not clamped.
    if (!(b->flags & IdInfo::kHasBinding) || b->binding > 63) continue;
    const IdInfo* x = ids.find(index);
    if (!x || !(x->flags & IdInfo::kHasResultType) || !ids.has(x->result_type, IdInfo::kInt32))
      continue;
    chains.emplace_back(i, x->result_type);
    mask |= 1ull << b->binding;
  }
  if (binding_mask) *binding_mask = mask;
  if (chains.empty()) return false;

  u32 bound = w[3];
  std::vector<u32> block;
  // Sorting gives the new constants their ids in a fixed order, whatever order the types were
  // declared in.
  std::sort(int32_types.begin(), int32_types.end());
  for (u32 type : int32_types) {
    IdInfo& t = ids.at(type);
    if (t.clamp) continue;
    // Only integer types with no 4095 constant yet get a new one, with a fresh id from the bound.
    t.clamp = bound++;
    emit(block, OpConstant, {type, t.clamp, 4095});
  }
  // Unchanged stretches are copied whole.
  out.clear();
  out.reserve(w.size() + block.size() + chains.size() * 6);
  u64 copied = 0;  // words of `w` already in `out`
  auto copy_to = [&](u64 end) {
    out.insert(out.end(), w.begin() + copied, w.begin() + end);
    copied = end;
  };
  // With no new constants, or no function, there is nothing to insert before the first function.
  bool block_placed = block.empty() || first_fn >= w.size();
  for (const auto& [i, type] : chains) {
    const u32* p = &w[insts[i].index];
    // The constants go right before the first OpFunction, after all declarations, so they are
    // defined before any chain uses them.
    if (!block_placed && first_fn <= insts[i].index) {
      copy_to(first_fn);
      out.insert(out.end(), block.begin(), block.end());
      block_placed = true;
    }
    copy_to(insts[i].index);
    u32 m = bound++;
    // The new result m is the unsigned minimum (GLSL.std.450 instruction 38) of the original index
    // and the type's 4095 constant. It is emitted just before the chain so that it is defined
    // first.
    emit(out, OpExtInst, {type, m, glsl, 38, p[5], ids.find(type)->clamp});
    size_t at = out.size();
    copy_to(insts[i].index + insts[i].count);
    // Offset 5 of the copied chain is the index word, which is replaced by the clamped value m.
    out[at + 5] = m;
  }
  if (!block_placed) {
    copy_to(first_fn);
    out.insert(out.end(), block.begin(), block.end());
  }
  copy_to(w.size());
  // Header word 3, the id bound, now covers every id made above.
  out[3] = bound;
  return true;
}

}  // namespace nx::nvn
