// Fragment inputs the paired vertex stage never writes become private variables that
// read (0, 0, 0, 1) instead of undefined interface values.
#include <map>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {
namespace {

// Sets bit l for each location 0 to 31 a variable takes. Variables with a negative location are
// skipped, and a `locations` of 0 counts as 1. For example, location 2 with 3 locations gives bits
// 2 to 4, which is 0x1C.
u32 location_bits(const std::vector<ShaderIo>& list) {
  u32 bits = 0;
  for (const ShaderIo& io : list) {
    if (io.location < 0) continue;
    u64 end = u64(io.location) + (io.locations ? io.locations : 1);
    for (u64 l = u64(io.location); l < end && l < 32; ++l) bits |= 1u << l;
  }
  return bits;
}

}  // namespace

// Locations the fragment stage reads that no vertex output covers. Only locations are compared,
// not components.
u32 unwritten_inputs(const ShaderReflection& vertex, const ShaderReflection& fragment) {
  return location_bits(fragment.inputs) & ~location_bits(vertex.outputs);
}

// Returns 0 when either stage is missing, so nothing is defaulted.
u32 unwritten_inputs(const ShaderInfo* vertex, const ShaderInfo* fragment) {
  if (!vertex || !fragment) return 0;
  return unwritten_inputs(vertex->reflection, fragment->reflection);
}

// Turns each fragment Input variable whose Location bit is in `mask`, and whose type is a 32-bit
// scalar or a vector of those, into an initialised Private variable. It returns false when nothing
// is rewritten or a use cannot be handled; on an early failure `out` may hold part of a module.
bool default_unwritten_inputs(const std::vector<u32>& w, u32 mask, std::vector<u32>& out) {
  using namespace spv;
  std::vector<Inst> insts;
  if (mask == 0 || !decode(w, insts)) return false;

  bool fragment = false;
  std::map<u32, u32> widths, locations;
  std::map<u32, std::pair<u32, u32>> vectors, pointers;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    switch (in.opcode) {
      // Execution model 4 is Fragment in SPIR-V; any other stage leaves the module alone.
      case OpEntryPoint: if (in.count >= 3 && p[1] == 4) fragment = true; break;
      case OpTypeInt: if (in.count == 4) widths[p[1]] = p[2]; break;
      case OpTypeFloat: if (in.count == 3) widths[p[1]] = p[2]; break;
      case OpTypeVector: if (in.count == 4) vectors[p[1]] = {p[2], p[3]}; break;
      case OpTypePointer: if (in.count == 4) pointers[p[1]] = {p[2], p[3]}; break;
      case OpDecorate: if (in.count >= 4 && p[2] == kLocation) locations[p[1]] = p[3]; break;
      default: break;
    }
  }
  if (!fragment) return false;

  u32 b = w[3];
  std::map<u32, u32> private_ptr;               // type -> private pointer made here
  std::map<u32, u32> rewritten;                 // id -> its private pointer type
  std::map<u32, u32> initialiser;               // variable -> initialiser
  std::map<u64, std::vector<u32>> blocks;       // variable word index -> its declarations
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode != OpVariable || in.count != 4 || p[3] != kInput) continue;
    auto loc = locations.find(p[2]);
    if (loc == locations.end() || loc->second >= 32 || !(mask & (1u << loc->second))) continue;
    auto ptr = pointers.find(p[1]);
    if (ptr == pointers.end()) return false;
    // `t` is the pointee type. `c` is its component type and `k` its component count, which are
    // `t` and 1 for a scalar.
    u32 t = ptr->second.second, c = t, k = 1;
    auto vec = vectors.find(t);
    if (vec != vectors.end()) {
      c = vec->second.first;
      k = vec->second.second;
      if (k < 2 || k > 16) return false;  // no such vector: a malformed module
    }
    auto width = widths.find(c);
    if (width == widths.end() || width->second != 32) return false;
    // Each variable's declarations go right before it: every type they use is declared
    // before the variable's own pointer type, so before the variable.
    std::vector<u32>& block = blocks[in.index];
    // Ids b and b + 1 are the constants 0 and 1.0, and b + 2 is the composite. `b` advances by 3
    // even for a scalar, leaving b + 2 unused then.
    emit(block, OpConstant, {c, b, 0});
    emit(block, OpConstant, {c, b + 1, 0x3F800000});
    u32 init = b;
    if (k > 1) {
      block.push_back(op_word(k + 3, OpConstantComposite));
      block.push_back(t);
      block.push_back(b + 2);
      // Every component but the fourth is 0, so a vec4 reads (0, 0, 0, 1) and a vec2 reads (0, 0).
      for (u32 i = 0; i < k; ++i) block.push_back(i == 3 ? b + 1 : b);
      init = b + 2;
    }
    b += 3;
    // Private pointer types to the component type and to the whole type are made once per type and
    // shared by later variables. The component pointer serves access chains into a vector.
    for (u32 type : {c, t}) {
      if (private_ptr.count(type)) continue;
      private_ptr[type] = b;
      emit(block, OpTypePointer, {b, kPrivate, type});
      ++b;
    }
    rewritten[p[2]] = private_ptr[t];
    initialiser[p[2]] = init;
  }
  if (rewritten.empty()) return false;

  // Modules of SPIR-V 1.3 or older list only Input and Output variables in OpEntryPoint, so the
  // variables that are now Private must leave that list.
  bool filter_interface = w[1] <= 0x103FF;
  // Copies the five header words; each instruction is then copied after any declarations keyed to
  // its position.
  out.assign(w.begin(), w.begin() + 5);
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    auto uses = [&](u32 from, u32 to) {
      for (u32 i = from; i < to && i < in.count; ++i)
        if (rewritten.count(p[i])) return true;
      return false;
    };
    auto block = blocks.find(in.index);
    if (block != blocks.end()) out.insert(out.end(), block->second.begin(), block->second.end());
    switch (in.opcode) {
      case OpEntryPoint:
        if (filter_interface && in.count >= 4) {
          // `name_end` is the word just after the name literal, where the interface ids begin.
          u32 name_end = 3 + u32(literal_words(p + 3, in.count - 3));
          size_t at = out.size();
          out.insert(out.end(), p, p + name_end);
          for (u32 i = name_end; i < in.count; ++i)
            if (!rewritten.count(p[i])) out.push_back(p[i]);
          // The word count is rewritten, since rewritten ids were dropped from the list.
          out[at] = op_word(u32(out.size() - at), OpEntryPoint);
          continue;
        }
        break;
      case OpVariable:
        if (in.count >= 4 && initialiser.count(p[2])) {
          emit(out, OpVariable, {rewritten[p[2]], p[2], kPrivate, initialiser[p[2]]});
          continue;
        }
        break;
      case OpDecorate:
        // A rewritten variable loses its Location and any other OpDecorate.
        if (in.count >= 3 && rewritten.count(p[1])) continue;
        break;
      case OpAccessChain:
      case OpInBoundsAccessChain:
        // The chain's result pointer type is switched to the Private pointer for the same pointee.
        // The chain's result is then marked as rewritten, so chains built from it are handled too.
        // This fails when no Private pointer was made for that pointee.
        if (in.count >= 4 && rewritten.count(p[3])) {
          auto ptr = pointers.find(p[1]);
          if (ptr == pointers.end()) return false;
          auto priv = private_ptr.find(ptr->second.second);
          if (priv == private_ptr.end()) return false;
          size_t at = out.size();
          out.insert(out.end(), p, p + in.count);
          out[at + 1] = priv->second;
          rewritten[p[2]] = priv->second;
          continue;
        }
        break;
      // Uses that this pass does not rewrite would keep an Input pointer type, so the whole
      // rewrite is abandoned.
      case OpFunctionCall: if (uses(4, in.count)) return false; break;
      case OpExtInst: if (uses(5, in.count)) return false; break;
      case OpStore:
      case OpCopyMemory: if (uses(1, in.count > 2 ? 3 : 2)) return false; break;
      case OpPtrAccessChain:
      case OpCopyObject: if (uses(3, in.count)) return false; break;
      default: break;
    }
    out.insert(out.end(), p, p + in.count);
  }
  // Header word 3, the id bound, now covers the ids made for all variables.
  out[3] = b;
  return true;
}

}  // namespace nx::nvn
