// Vertex attributes with an integer format: the float inputs of the translated vertex
// shader are redeclared as integer vectors and each load is cast back bit for bit.
#include <map>
#include <set>

#include "nvn/front/nvn_formats.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {

// Returns 0 for a format read as floats, 1 for unsigned integers and 2 for signed integers, keyed
// by the Vulkan format value; the 32-bit cases also depend on the NVN format.
u32 vertex_format_int_kind(u32 vk, u32 nvn) {
  switch (vk) {
    case 13: case 20: case 27: case 41: case 68: case 74: case 81: case 88: case 95:
      return 1;
    case 14: case 21: case 28: case 42: case 69: case 75: case 82: case 89: case 96:
      return 2;
    case 98: case 101: case 104: case 107:
      return nvn >= 85 && nvn <= 104 ? 0 : 1;  // scaled 32-bit formats read as floats
    case 99: case 102: case 105: case 108:
      return nvn >= 85 && nvn <= 104 ? 0 : 2;
    default:
      return 0;
  }
}

u32 vertex_int_kind(u32 nvn_format) { return vertex_format_int_kind(vk_vertex_format(nvn_format), nvn_format); }

// Retypes each Input float vec4 variable whose location has a non-zero entry in kinds to an
// integer vec4, signed for kind 2. Each load is then cast back with OpBitcast, so later
// instructions keep their ids and types. kinds is read at locations 0 to 15. Returns false when a
// reused type is declared too late or a retyped pointer reaches an instruction not handled here;
// out may then hold a partial module.
bool patch_int_inputs(const std::vector<u32>& w, const u8* kinds, std::vector<u32>& out) {
  using namespace spv;
  std::vector<Inst> insts;
  if (!kinds || !decode(w, insts)) return false;

  u32 f32 = 0;
  std::map<std::pair<u32, u32>, u32> ints, vectors, pointers;
  std::map<u32, u32> locations;
  std::map<u32, u64> decl_at;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    // Records the word index of each type declaration, which is used to check that a reused type
    // comes before the first selected variable.
    if (in.opcode >= OpTypeInt && in.opcode <= OpTypePointer && in.count >= 2) decl_at[p[1]] = in.index;
    switch (in.opcode) {
      case OpTypeFloat: if (in.count == 3 && p[2] == 32) f32 = p[1]; break;
      case OpTypeInt: if (in.count == 4) ints[{p[2], p[3]}] = p[1]; break;
      case OpTypeVector: if (in.count == 4) vectors[{p[2], p[3]}] = p[1]; break;
      case OpTypePointer: if (in.count == 4) pointers[{p[2], p[3]}] = p[1]; break;
      case OpDecorate: if (in.count >= 4 && p[2] == kLocation) locations[p[1]] = p[3]; break;
      default: break;
    }
  }
  if (!f32) return false;
  auto vit = vectors.find({f32, 4});
  if (vit == vectors.end()) return false;
  u32 vec4 = vit->second;
  auto pit = pointers.find({kInput, vec4});
  if (pit == pointers.end()) return false;
  u32 in_vec4 = pit->second;

  std::map<u32, bool> selected;  // variable -> signed
  u64 first = 0;
  bool want[2] = {false, false};
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode != OpVariable || in.count < 4 || p[3] != kInput || p[1] != in_vec4) continue;
    auto loc = locations.find(p[2]);
    // Locations above 15, and locations whose kind is 0, keep their float input.
    if (loc == locations.end() || loc->second > 15 || kinds[loc->second] == 0) continue;
    bool sgn = kinds[loc->second] == 2;
    // first is the word index of the earliest selected variable, and the new types are inserted
    // there.
    if (selected.empty()) first = in.index;
    selected[p[2]] = sgn;
    want[sgn] = true;
  }
  if (selected.empty()) return false;

  u32 bound = w[3];
  std::vector<u32> block;
  bool late = false;
  // Returns the id of an existing type, or appends a new declaration with a fresh id to block. A
  // reused type declared at or after first sets late, because the variable at first would then
  // refer to it before its declaration.
  auto find_or_add = [&](std::map<std::pair<u32, u32>, u32>& table, std::pair<u32, u32> key, u32 opcode,
                         std::initializer_list<u32> tail) {
    auto it = table.find(key);
    if (it != table.end()) {
      auto at = decl_at.find(it->second);
      if (at == decl_at.end() || at->second >= first) late = true;
      return it->second;
    }
    u32 id = bound++;
    block.push_back(op_word(u32(tail.size() + 2), opcode));
    block.push_back(id);
    block.insert(block.end(), tail.begin(), tail.end());
    table[key] = id;
    return id;
  };
  u32 int_type[2] = {0, 0}, int_vec[2] = {0, 0}, ptr_int[2] = {0, 0}, ptr_vec[2] = {0, 0};
  for (u32 s = 0; s < 2; ++s) {
    if (!want[s]) continue;
    // Builds the scalar int, the int vec4 and Input pointers to both, only for the signedness
    // values in use.
    int_type[s] = find_or_add(ints, {32, s}, OpTypeInt, {32, s});
    int_vec[s] = find_or_add(vectors, {int_type[s], 4}, OpTypeVector, {int_type[s], 4});
    ptr_int[s] = find_or_add(pointers, {kInput, int_type[s]}, OpTypePointer, {kInput, int_type[s]});
    ptr_vec[s] = find_or_add(pointers, {kInput, int_vec[s]}, OpTypePointer, {kInput, int_vec[s]});
  }
  if (late) return false;

  // Starts with the selected variables and grows with each access chain into them.
  std::map<u32, bool> rewritten = selected;
  auto is_rewritten = [&](u32 id) { return rewritten.count(id) != 0; };
  out.assign(w.begin(), w.begin() + 5);
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.index == first) out.insert(out.end(), block.begin(), block.end());
    size_t at = out.size();
    out.insert(out.end(), p, p + in.count);
    u32* o = &out[at];
    switch (in.opcode) {
      case OpVariable:
        if (in.count >= 4 && selected.count(p[2])) o[1] = ptr_vec[selected[p[2]]];
        break;
      case OpAccessChain:
      case OpInBoundsAccessChain:
        // An access chain into a retyped pointer now yields a pointer to an int scalar of the same
        // signedness; a chain with no index would yield the vector pointer and is not handled.
        if (in.count >= 4 && is_rewritten(p[3])) {
          if (in.count == 4) return false;
          bool sgn = rewritten[p[3]];
          o[1] = ptr_int[sgn];
          rewritten[p[2]] = sgn;
        }
        break;
      case OpFunctionCall:
      case OpStore:
      case OpCopyMemory:
      case OpPtrAccessChain:
      case OpCopyObject:
        for (u32 i = 1; i < in.count; ++i)
          if (is_rewritten(p[i])) return false;
        break;
      case OpLoad:
        // The load now produces the integer type under a new id, and an OpBitcast gives the
        // original id its float value bit for bit. For example, %20 = OpLoad %vec4 %v becomes %n =
        // OpLoad %ivec4 %v followed by %20 = OpBitcast %vec4 %n.
        if (in.count >= 4 && is_rewritten(p[3])) {
          bool sgn = rewritten[p[3]];
          u32 n = bound++;
          o[1] = p[1] == vec4 ? int_vec[sgn] : int_type[sgn];
          o[2] = n;
          emit(out, OpBitcast, {p[1], p[2], n});
        }
        break;
      default:
        break;
    }
  }
  out[3] = bound;
  return true;
}

}  // namespace nx::nvn
