/*
 * Rewrites SPIR-V modules for widened render targets. Both functions decode `in` into instructions
 * and make one pass that notes the ids of the types, pointers, constants and decorations they
 * need. They then rebuild the module into `out`: the header is copied, missing declarations are
 * emitted just before the first function, and new ids are taken from the old bound. The header's
 * bound word is then raised to cover them. Either function returns false when the module lacks
 * what it needs, and `out` is meaningful only on true.
 */
#include "game/uw_shader_patch.h"

#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "nvn/resources/spirv_module.h"
#include "runtime/log.h"

namespace nx::nvn {

namespace {

using namespace spv;

constexpr u32 kOpFDiv = 136;
constexpr u32 kOpModuleProcessed = 330;
constexpr u32 kModelVertex = 0, kModelFragment = 4;
constexpr u32 kBuiltInPosition = 0, kBuiltInFragCoord = 15;
// New ids stay below the bound the validator accepts by default.
constexpr u32 kMaxBound = 0x3FFFFF;

// The opcodes counted as declarations rather than code; patch_x_scale refuses a module made only
// of these.
bool debug_or_annotation(u32 op) {
  switch (op) {
    case 3: case 4: case OpName: case OpMemberName: case 7: case 8: case OpExtension: case OpExtInstImport:
    case 14: case OpEntryPoint: case OpExecutionMode: case OpCapability: case OpDecorate: case OpMemberDecorate:
    case 73: case 74: case 75: case kOpModuleProcessed:
      return true;
    default:
      return false;
  }
}

u32 float_bits(float f) {
  u32 u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Copies instruction i verbatim: i.index is its first word in `in` and i.count its length in
// words.
void copy_inst(std::vector<u32>& out, const std::vector<u32>& in, const Inst& i) {
  out.insert(out.end(), in.begin() + i.index, in.begin() + i.index + i.count);
}

std::atomic<bool> g_fragcoord_told{false};

// The 32-bit integer and float types and the float vec4 a module declares, noted as a
// scan meets them (a vector needs its float type declared before it).
struct ScalarTypes {
  u32 uint_t = 0, int_t = 0, float_t = 0, vec4 = 0;

  void note(const Inst& i, const u32* w) {
    switch (i.opcode) {
      case OpTypeInt:
        // Word 1 is the result id, word 2 the width and word 3 the signedness (0 unsigned, 1
        // signed).
        if (i.count == 4 && w[2] == 32 && w[3] == 0) uint_t = w[1];
        if (i.count == 4 && w[2] == 32 && w[3] == 1) int_t = w[1];
        break;
      case OpTypeFloat:
        if (i.count == 3 && w[2] == 32) float_t = w[1];
        break;
      case OpTypeVector:
        if (i.count == 4 && float_t != 0 && w[2] == float_t && w[3] == 4) vec4 = w[1];
        break;
      default:
        break;
    }
  }
};

}  // namespace

// Example: with scale 0.75 and offset 0, a position x of -1 is stored as -0.75 before each return
// of the first vertex entry point.
bool patch_x_scale(const std::vector<u32>& in, std::vector<u32>& out, float scale, float offset) {
  std::vector<Inst> insts;
  if (in.size() < 6 || !decode(in, insts)) return false;
  bool code = false;
  ScalarTypes types;
  u32 entry = 0, ptr_out_vec4 = 0, pos_var = 0, block = 0, member = 0;
  bool have_block = false, have_idx = false;
  u32 idx_const = 0;
  std::unordered_map<u32, u32> out_ptrs;  // Output pointer -> pointee
  u64 first_function = ~u64(0);
  for (u64 k = 0; k < insts.size(); ++k) {
    const Inst& i = insts[k];
    const u32* w = &in[i.index];
    if (!debug_or_annotation(i.opcode)) code = true;
    types.note(i, w);
    switch (i.opcode) {
      case OpEntryPoint:
        // Only the first vertex entry point is patched; w[2] is its function id.
        if (i.count >= 3 && w[1] == kModelVertex && entry == 0) entry = w[2];
        break;
      case OpTypePointer:
        if (i.count == 4 && w[2] == kOutput) {
          out_ptrs[w[1]] = w[3];
          if (types.vec4 != 0 && w[3] == types.vec4) ptr_out_vec4 = w[1];
        }
        break;
      case OpDecorate:
        if (i.count >= 4 && w[2] == kBuiltIn && w[3] == kBuiltInPosition) pos_var = w[1];
        break;
      case OpMemberDecorate:
        // The Position member of an output block: the block type and member index are kept, so the
        // store goes through an access chain.
        if (i.count >= 5 && w[3] == kBuiltIn && w[4] == kBuiltInPosition) block = w[1], member = w[2], have_block = true;
        break;
      case OpConstant:
        // Reuses an existing uint constant equal to the member index. It sees the member only when
        // member decorations come before constants in the module.
        if (i.count == 4 && have_block && types.uint_t != 0 && w[1] == types.uint_t && w[3] == member)
          idx_const = w[2], have_idx = true;
        break;
      case OpFunction:
        if (first_function == ~u64(0)) first_function = k;
        break;
      default:
        break;
    }
  }
  // Without a vertex entry, a 32-bit float, a float vec4, code, an Output pointer or a function
  // there is nothing to patch.
  if (entry == 0 || types.float_t == 0 || types.vec4 == 0 || !code || out_ptrs.empty() || first_function == ~u64(0))
    return false;
  u32 var = 0;
  for (const Inst& i : insts) {
    const u32* w = &in[i.index];
    if (i.opcode != OpVariable || i.count < 4 || w[3] != kOutput) continue;
    const auto p = out_ptrs.find(w[1]);
    if (p == out_ptrs.end()) continue;
    // For a block, any Output variable of the block type qualifies; otherwise the
    // Position-decorated variable of vec4 type does. The last qualifying variable wins.
    if (have_block ? p->second == block : (w[2] == pos_var && pos_var != 0 && p->second == types.vec4)) var = w[2];
  }
  if (var == 0) return false;
  const u32 bound = in[3];
  if (bound == 0 || bound > kMaxBound) return false;
  // New ids start at the old bound (header word 3), and the two float constants take the first
  // two.
  const u32 scale_id = bound, offset_id = bound + 1;
  u32 next = bound + 2;
  std::vector<u32> decls;
  // The access chain's result type, declared only when the module has no Output vec4 pointer.
  if (ptr_out_vec4 == 0) {
    ptr_out_vec4 = next++;
    emit(decls, OpTypePointer, {ptr_out_vec4, kOutput, types.vec4});
  }
  if (have_block) {
    if (types.uint_t == 0) {
      types.uint_t = next++;
      emit(decls, OpTypeInt, {types.uint_t, 32, 0});
    }
    if (!have_idx) {
      idx_const = next++;
      emit(decls, OpConstant, {types.uint_t, idx_const, member});
    }
  }
  emit(decls, OpConstant, {types.float_t, scale_id, float_bits(scale)});
  emit(decls, OpConstant, {types.float_t, offset_id, float_bits(offset)});

  out.clear();
  out.reserve(in.size() + decls.size() + 64);
  out.insert(out.end(), in.begin(), in.begin() + kHeaderWords);
  bool in_entry = false, any_return = false;
  for (u64 k = 0; k < insts.size(); ++k) {
    const Inst& i = insts[k];
    const u32* w = &in[i.index];
    // New types and constants go just before the first function, after every existing declaration
    // they depend on.
    if (k == first_function) out.insert(out.end(), decls.begin(), decls.end());
    if (i.opcode == OpFunction && i.count >= 3) in_entry = w[2] == entry;
    if (in_entry && i.opcode == OpReturn) {
      // Each return can take six new ids, and the bound limit must still hold after them.
      if (next > kMaxBound - 8) return false;
      u32 p = var;
      if (have_block) {
        p = next++;
        emit(out, OpAccessChain, {ptr_out_vec4, p, var, idx_const});
      }
      // Load the vector, take x, compute x * scale + offset, put it back and store, all before the
      // return itself is copied.
      const u32 v = next++, x = next++, m = next++, a = next++, nv = next++;
      emit(out, OpLoad, {types.vec4, v, p});
      emit(out, OpCompositeExtract, {types.float_t, x, v, 0});
      emit(out, OpFMul, {types.float_t, m, x, scale_id});
      emit(out, OpFAdd, {types.float_t, a, m, offset_id});
      emit(out, OpCompositeInsert, {types.vec4, nv, a, v, 0});
      emit(out, OpStore, {p, nv});
      any_return = true;
    }
    copy_inst(out, in, i);
    if (i.opcode == OpFunctionEnd) in_entry = false;
  }
  if (!any_return) return false;
  out[3] = next;
  return true;
}

// Finds divisions of a gl_FragCoord.x load by a float loaded through the support block at constant
// indices 5, 0, and makes each one divide by the float at 3, 2 instead. Example: %q = FDiv %float
// %x %d, with %d loaded from support.5.0, becomes %a = AccessChain support 3 2; %b = Load %a; %q =
// FDiv %float %x %b.
bool patch_fragcoord_x_scale(const std::vector<u32>& in, std::vector<u32>& out) {
  std::vector<Inst> insts;
  if (in.size() < 5 || !decode(in, insts)) return false;
  bool fragment = false;
  ScalarTypes types;
  u32 ptr_uniform_float = 0, frag_coord = 0;
  struct Pointer {
    u32 storage, pointee;
  };
  std::unordered_map<u32, std::vector<u32>> structs;
  std::unordered_map<u32, Pointer> pointers;
  std::unordered_map<u32, u32> constants;       // int or uint constant -> value
  std::unordered_map<u32, u32> int_constants;   // int value -> constant
  std::unordered_map<u32, u32> bindings, sets;
  u64 first_function = ~u64(0);
  for (u64 k = 0; k < insts.size(); ++k) {
    const Inst& i = insts[k];
    const u32* w = &in[i.index];
    types.note(i, w);
    switch (i.opcode) {
      case OpEntryPoint:
        if (i.count >= 3 && w[1] == kModelFragment) fragment = true;
        break;
      case OpTypeStruct:
        if (i.count >= 2) structs[w[1]] = std::vector<u32>(w + 2, w + i.count);
        break;
      case OpTypePointer:
        if (i.count == 4) {
          pointers[w[1]] = {w[2], w[3]};
          if (w[2] == kUniform && types.float_t != 0 && w[3] == types.float_t) ptr_uniform_float = w[1];
        }
        break;
      case OpConstant:
        if (i.count == 4 && w[1] != 0 && (w[1] == types.int_t || w[1] == types.uint_t)) {
          constants[w[2]] = w[3];
          // emplace keeps the first constant id declared for each int value.
          if (w[1] == types.int_t) int_constants.emplace(w[3], w[2]);
        }
        break;
      case OpFunction:
        if (first_function == ~u64(0)) first_function = k;
        break;
      case OpDecorate:
        if (i.count < 4) break;
        if (w[2] == kBinding) bindings[w[1]] = w[3];
        if (w[2] == kDescriptorSet) sets[w[1]] = w[3];
        if (w[2] == kBuiltIn && w[3] == kBuiltInFragCoord) frag_coord = w[1];
        break;
      default:
        break;
    }
  }
  if (frag_coord == 0 || !fragment || types.float_t == 0 || types.vec4 == 0 || first_function == ~u64(0)) return false;
  u32 support = 0;
  for (const Inst& i : insts) {
    const u32* w = &in[i.index];
    if (i.opcode != OpVariable || i.count < 4 || w[3] != kUniform) continue;
    const auto set = sets.find(w[2]);
    const auto binding = bindings.find(w[2]);
    // The support block is a Uniform variable in descriptor set 0, with binding 0 or none, whose
    // struct's member 3 is a float vec4. The first such variable is used.
    if (set == sets.end() || set->second != 0 || (binding != bindings.end() && binding->second != 0)) continue;
    const auto p = pointers.find(w[1]);
    if (p == pointers.end() || p->second.storage != kUniform) continue;
    const auto s = structs.find(p->second.pointee);
    if (s == structs.end() || s->second.size() < 4 || s->second[3] != types.vec4) continue;
    support = w[2];
    break;
  }
  if (support == 0) return false;

  struct Chain {
    u32 base, n, index[2];
  };
  std::unordered_map<u32, Chain> chains;
  std::unordered_map<u32, u32> loads;  // result -> pointer
  std::unordered_set<u32> frag_x;
  std::unordered_set<u64> marked;  // instruction numbers
  for (u64 k = 0; k < insts.size(); ++k) {
    const Inst& i = insts[k];
    const u32* w = &in[i.index];
    // Only chains with one or two indices, all of them constants, are recorded; w[3] is the base
    // and w[4] onward are the indices.
    if (i.opcode == OpAccessChain && (i.count == 5 || i.count == 6)) {
      Chain c{w[3], i.count - 4, {0, 0}};
      bool known = true;
      for (u32 j = 0; j < c.n; ++j) {
        const auto v = constants.find(w[4 + j]);
        if (v == constants.end()) known = false;
        else c.index[j] = v->second;
      }
      if (known) chains[w[2]] = c;
    } else if (i.opcode == OpLoad && i.count >= 4) {
      loads[w[2]] = w[3];
      const auto c = chains.find(w[3]);
      if (c != chains.end() && c->second.base == frag_coord && c->second.n == 1 && c->second.index[0] == 0)
        frag_x.insert(w[2]);
    } else if (i.opcode == kOpFDiv && i.count == 5 && w[1] == types.float_t && frag_x.count(w[3])) {
      const auto l = loads.find(w[4]);
      if (l == loads.end()) continue;
      const auto c = chains.find(l->second);
      if (c != chains.end() && c->second.base == support && c->second.n == 2 && c->second.index[0] == 5 &&
          c->second.index[1] == 0)
        marked.insert(k);
    }
  }
  if (marked.empty()) return false;
  const u32 bound = in[3];
  if (bound == 0 || bound > kMaxBound) return false;
  u32 next = bound;
  std::vector<u32> decls;
  if (types.int_t == 0) {
    types.int_t = next++;
    emit(decls, OpTypeInt, {types.int_t, 32, 1});
  }
  if (ptr_uniform_float == 0) {
    ptr_uniform_float = next++;
    emit(decls, OpTypePointer, {ptr_uniform_float, kUniform, types.float_t});
  }
  u32 c[2];
  const u32 values[2] = {3, 2};
  for (int j = 0; j < 2; ++j) {
    const auto found = int_constants.find(values[j]);
    if (found != int_constants.end()) {
      c[j] = found->second;
    } else {
      c[j] = next++;
      emit(decls, OpConstant, {types.int_t, c[j], values[j]});
    }
  }
  // Each marked division takes two new ids.
  if (next > kMaxBound - 2 * marked.size()) return false;
  out.clear();
  out.reserve(in.size() + decls.size() + 8 * marked.size());
  out.insert(out.end(), in.begin(), in.begin() + kHeaderWords);
  for (u64 k = 0; k < insts.size(); ++k) {
    const Inst& i = insts[k];
    const u32* w = &in[i.index];
    if (k == first_function) out.insert(out.end(), decls.begin(), decls.end());
    if (!marked.count(k)) {
      copy_inst(out, in, i);
      continue;
    }
    const u32 a = next++, b = next++;
    emit(out, OpAccessChain, {ptr_uniform_float, a, support, c[0], c[1]});
    emit(out, OpLoad, {types.float_t, b, a});
    emit(out, kOpFDiv, {w[1], w[2], w[3], b});
  }
  out[3] = next;
  // exchange makes the message appear once per process.
  if (!g_fragcoord_told.exchange(true))
    log("nvn: ultrawide: fragment gl_FragCoord.x scaling enabled (NX_UW_FRAGCOORD_X=0 to disable)");
  return true;
}

}  // namespace nx::nvn
