// Run-time array indices into uniform blocks of set 0 are clamped to 4095 (unsigned), so a
// stray index cannot read past the bound range.
#include <map>
#include <set>

#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {

bool clamp_uniform_indices(const std::vector<u32>& w, std::vector<u32>& out, u64* binding_mask) {
  using namespace spv;
  if (binding_mask) *binding_mask = 0;
  std::vector<Inst> insts;
  if (!decode(w, insts)) return false;

  u32 glsl = 0;
  std::map<u32, u32> int32_clamp;  // 32-bit integer type -> its 4095 constant (0: none)
  std::set<u32> constants, uniform_vars, buffer_blocks;
  std::map<u32, u32> pointee, var_type;
  std::map<u32, u32> binding_of, set_of, result_type;
  u64 first_fn = w.size();
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    bool in_function = in.index >= first_fn;
    switch (in.opcode) {
      case OpExtInstImport:
        if (in.count >= 3 && literal_string(p + 2, in.count - 2) == "GLSL.std.450") glsl = p[1];
        break;
      case OpTypeInt:
        if (in.count == 4 && p[2] == 32) int32_clamp.emplace(p[1], 0);
        break;
      case OpConstant:
        if (in.count >= 4) {
          constants.insert(p[2]);
          auto it = int32_clamp.find(p[1]);
          if (it != int32_clamp.end() && p[3] == 4095) it->second = p[2];
        }
        break;
      case OpFunction:
        if (first_fn == w.size()) first_fn = in.index;
        break;
      case OpTypePointer:
        if (in.count == 4) pointee[p[1]] = p[3];
        break;
      case OpVariable:
        if (in.count >= 4 && p[3] == kUniform) {
          uniform_vars.insert(p[2]);
          var_type[p[2]] = p[1];
        }
        break;
      case OpDecorate:
        if (in.count >= 3 && p[2] == kBufferBlock) buffer_blocks.insert(p[1]);
        if (in.count >= 4 && p[2] == kBinding) binding_of[p[1]] = p[3];
        if (in.count >= 4 && p[2] == kDescriptorSet) set_of[p[1]] = p[3];
        break;
      default:
        break;
    }
    if (in_function && in.count >= 3 && in.opcode != OpFunction && in.opcode != OpStore &&
        in.opcode != OpDecorate && !(in.opcode >= 246 && in.opcode <= 256))
      result_type.emplace(p[2], p[1]);  // the defining instruction comes first
  }
  if (!glsl) return false;
  // A BufferBlock struct in the Uniform class is a storage buffer (SPIR-V before 1.3): its
  // arrays are not bounded by a uniform range and must not be clamped.
  for (auto it = uniform_vars.begin(); it != uniform_vars.end();) {
    auto pt = pointee.find(var_type[*it]);
    if (pt != pointee.end() && buffer_blocks.count(pt->second)) it = uniform_vars.erase(it);
    else ++it;
  }

  std::map<u64, u32> chains;  // word index -> index integer type
  u64 mask = 0;
  for (const Inst& in : insts) {
    if ((in.opcode != OpAccessChain && in.opcode != OpInBoundsAccessChain) || in.count < 6) continue;
    const u32* p = &w[in.index];
    u32 base = p[3], index = p[5];
    if (!uniform_vars.count(base) || constants.count(index)) continue;
    auto set = set_of.find(base);
    if (set != set_of.end() && set->second != 0) continue;
    auto binding = binding_of.find(base);
    if (binding == binding_of.end() || binding->second > 63) continue;
    auto type = result_type.find(index);
    if (type == result_type.end() || !int32_clamp.count(type->second)) continue;
    chains[in.index] = type->second;
    mask |= 1ull << binding->second;
  }
  if (binding_mask) *binding_mask = mask;
  if (chains.empty()) return false;

  u32 bound = w[3];
  std::vector<u32> block;
  for (auto& [type, constant] : int32_clamp) {
    if (constant) continue;
    constant = bound++;
    emit(block, OpConstant, {type, constant, 4095});
  }
  out.assign(w.begin(), w.begin() + 5);
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.index == first_fn) out.insert(out.end(), block.begin(), block.end());
    auto chain = chains.find(in.index);
    if (chain == chains.end()) {
      out.insert(out.end(), p, p + in.count);
      continue;
    }
    u32 m = bound++;
    emit(out, OpExtInst, {chain->second, m, glsl, 38, p[5], int32_clamp[chain->second]});
    size_t at = out.size();
    out.insert(out.end(), p, p + in.count);
    out[at + 5] = m;
  }
  out[3] = bound;
  return true;
}

}  // namespace nx::nvn
