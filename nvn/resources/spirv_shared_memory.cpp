// Compute shared memory shrunk to the size the guest program declares.
#include <map>

#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {

// Shrinks the module's only Workgroup variable, an array of 32-bit integers, to ceil(size / 4)
// elements. It returns false with `out` untouched when the module has another shape, when the new
// length would not be smaller, or when the variable is used where its array type matters as a
// whole.
bool resize_shared_memory(const std::vector<u32>& w, u32 size, std::vector<u32>& out) {
  using namespace spv;
  std::vector<Inst> insts;
  if (size == 0 || !decode(w, insts)) return false;

  std::map<u32, u32> int_width;
  std::map<u32, std::pair<u32, u32>> arrays, pointers, constants;
  int workgroup_vars = 0;
  u32 var = 0;
  u64 var_at = 0;
  for (const Inst& in : insts) {
    // OpTypeInt, OpTypeArray, OpTypePointer, OpConstant and OpVariable all lie in this opcode
    // span, so every other instruction is skipped before the switch.
    if (in.opcode < OpTypeInt || in.opcode > OpVariable) continue;
    const u32* p = &w[in.index];
    switch (in.opcode) {
      case OpTypeInt: if (in.count == 4) int_width[p[1]] = p[2]; break;
      case OpTypeArray: if (in.count == 4) arrays[p[1]] = {p[2], p[3]}; break;
      case OpTypePointer: if (in.count == 4) pointers[p[1]] = {p[2], p[3]}; break;
      // Keyed by result id and holding the type and the first value word, so only the low word of
      // a wider constant is kept.
      case OpConstant: if (in.count == 4) constants[p[2]] = {p[1], p[3]}; break;
      case OpVariable:
        if (in.count >= 4 && p[3] == kWorkgroup) {
          ++workgroup_vars;
          var = p[2];
          var_at = in.index;
        }
        break;
      default: break;
    }
  }
  if (workgroup_vars != 1) return false;
  auto ptr = pointers.find(w[var_at + 1]);
  if (ptr == pointers.end()) return false;
  auto arr = arrays.find(ptr->second.second);
  if (arr == arrays.end()) return false;
  u32 elem = arr->second.first;
  auto width = int_width.find(elem);
  if (width == int_width.end() || width->second != 32) return false;
  auto len = constants.find(arr->second.second);
  if (len == constants.end()) return false;
  // Rounds bytes up to whole 32-bit words: size 100 gives n = 25, and size 1 gives n = 1.
  u32 n = u32((u64(size) + 3) / 4);
  // The pass only shrinks; a length equal to or above the declared one leaves the module as it is.
  if (n >= len->second.second) return false;

  // The pass refuses if the variable itself appears in any of these instructions: a call argument,
  // an extended instruction, a whole load, a store or copy, pointer arithmetic, or an object copy.
  // Each of these would see the array type change. Access chains into it are not checked here.
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    auto uses = [&](u32 from, u32 to) {
      for (u32 i = from; i < to && i < in.count; ++i)
        if (p[i] == var) return true;
      return false;
    };
    bool bad = false;
    switch (in.opcode) {
      case OpFunctionCall: bad = uses(4, in.count); break;
      case OpExtInst: bad = uses(5, in.count); break;
      case OpLoad: bad = in.count >= 4 && p[3] == var; break;
      case OpStore:
      case OpCopyMemory: bad = uses(1, in.count > 2 ? 3 : 2); break;
      case OpPtrAccessChain:
      case OpCopyObject: bad = uses(3, in.count); break;
      default: break;
    }
    if (bad) return false;
  }

  // The new ids start at the old bound: b is the length constant, b + 1 the shorter array, and b +
  // 2 its Workgroup pointer. They are written just before the variable, after every type they
  // refer to.
  u32 b = w[3];
  out.assign(w.begin(), w.begin() + var_at);
  emit(out, OpConstant, {len->second.first, b, n});
  emit(out, OpTypeArray, {b + 1, elem, b});
  emit(out, OpTypePointer, {b + 2, kWorkgroup, b + 1});
  size_t at = out.size();
  out.insert(out.end(), w.begin() + var_at, w.end());
  // Word 1 of the copied OpVariable is its result type, which now points at the shorter array.
  out[at + 1] = b + 2;
  // Word 3 of the header is the id bound, raised past the three new ids.
  out[3] = b + 3;
  return true;
}

}  // namespace nx::nvn
