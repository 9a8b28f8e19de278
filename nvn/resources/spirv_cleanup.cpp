// Small clean-ups of declarations: null initialisers for function locals, the interlock
// declarations of a module that never uses an interlock, and a never-used CullDistance
// member that would push an output block over the device's clip and cull limit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "nvn/device/device_limits.h"
#include "nvn/resources/spirv_id_map.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"

namespace nx::nvn {
namespace {

using namespace spv;

// Read once per process. When NX_KEEP_UNUSED_DECLS is set at all, whatever its value,
// strip_unused_interlock and drop_unused_cull_distance leave every module unchanged.
bool keep_all() {
  static const bool keep = plat::env("NX_KEEP_UNUSED_DECLS").has_value();
  return keep;
}

// Caches on its first call the device's combined count of clip and cull distances; a reported 0
// falls back to 8.
u32 clip_cull_limit() {
  static const u32 limit = [] {
    u32 v = vk_max_clip_cull_distances();
    return v ? v : 8u;
  }();
  return limit;
}

// What local zeroing knows of one id.
struct LocalId {
  enum : u8 {
    kType = 1,        // declared by a type instruction: opcode, ops, count
    kFunctionPtr = 2, // a Function-class pointer type: pointee
    kZeroed = 4,      // a variable that gets a null initialiser
    kOpaqueKnown = 8, // `opaque` holds the answer for this type
    kOpaque = 16,
    kHasNull = 32,    // a pointee with a null constant: null
  };
  u8 flags = 0;
  u32 opcode = 0, count = 0, pointee = 0, null = 0;
  // ops points into the module's word vector, so an entry is valid only while that vector lives
  // and stays unmodified.
  const u32* ops = nullptr;
};
using LocalTable = IdMap<LocalId>;

bool holds_opaque_uncached(LocalTable& ids, u32 id, int depth);

// Image, sampler and sampled-image values have no null constant; neither does anything
// that holds one. Remembered per type: nested structs would otherwise be walked once per
// path.
bool holds_opaque(LocalTable& ids, u32 id, int depth) {
  if (const LocalId* m = ids.find(id); m && (m->flags & LocalId::kOpaqueKnown))
    return m->flags & LocalId::kOpaque;
  bool r = holds_opaque_uncached(ids, id, depth);
  // at() creates the entry if it is missing, so an id that is not a type also gets its answer
  // cached.
  LocalId& m = ids.at(id);
  m.flags |= LocalId::kOpaqueKnown | (r ? LocalId::kOpaque : 0);
  return r;
}

bool holds_opaque_uncached(LocalTable& ids, u32 id, int depth) {
  const LocalId* t = ids.find(id);
  // An id that is not a recorded type, or nesting deeper than 64 levels, counts as opaque; the
  // pass then leaves any variable of that type without an initialiser.
  if (!t || !(t->flags & LocalId::kType) || depth > 64) return true;
  const u32 op = t->opcode;
  const u32* ops = t->ops;
  const u32 count = t->count;
  switch (op) {
    case OpTypeImage:
    case OpTypeSampler:
    case OpTypeSampledImage:
    case OpTypePointer:
    case OpTypeRuntimeArray:
      return true;
    case OpTypeArray:
      // An array with no operand words is malformed and counts as opaque; otherwise only the
      // element type decides.
      return count == 0 || holds_opaque(ids, ops[0], depth + 1);
    case OpTypeStruct:
      for (u32 i = 0; i < count; ++i)
        if (holds_opaque(ids, ops[i], depth + 1)) return true;
      return false;
    default:
      // Other type opcodes within the OpTypeBool..OpTypeStruct range, such as scalars, vectors and
      // matrices, have null constants; opcodes outside that range count as opaque.
      return op < OpTypeBool || op > OpTypeStruct;
  }
}

// Instruction lists and id tables reused by the passes here, so a module costs no
// allocation for them.
thread_local std::vector<Inst> t_insts;
thread_local LocalTable t_local_ids;
thread_local std::vector<u32> t_null_types;

}  // namespace

// Gives every Function-storage OpVariable that has no initialiser and a non-opaque pointee an
// OpConstantNull of its pointee type as its initialiser. Types are gathered from the words before
// the first OpFunction, and the new null constants are inserted right before that function.
// Returns false, with out untouched, when the pass is off, the module does not decode or no
// variable qualifies.
bool zero_function_locals(const std::vector<u32>& w, std::vector<u32>& out) {
  static const bool on = [] {
    // Read once per process; the pass is on unless the variable's value begins with '0'.
    return plat::env("NX_ZERO_LOCALS").value_or("")[0] != '0';
  }();
  std::vector<Inst>& insts = t_insts;
  if (!on || !decode(w, insts)) return false;

  LocalTable& ids = t_local_ids;
  // w[3] is the module's id bound, and the table is sized from it and from the module's word
  // count.
  ids.reset(w[3], w.size());
  // first_fn stays at w.size() when the module has no function, so the later loops find no locals.
  u64 first_fn = w.size();
  for (const Inst& in : insts) {
    if (in.opcode == OpFunction) {
      first_fn = in.index;
      break;
    }
    const u32* p = &w[in.index];
    // Records every type from OpTypeVoid to OpTypePointer with its operand words, which is what
    // holds_opaque walks.
    if (in.opcode >= OpTypeVoid && in.opcode <= OpTypePointer && in.count >= 2) {
      LocalId& t = ids.at(p[1]);
      t.flags |= LocalId::kType;
      t.opcode = in.opcode;
      t.ops = p + 2;
      t.count = in.count - 2;
    }
    if (in.opcode == OpTypePointer && in.count == 4 && p[2] == kFunction) {
      LocalId& t = ids.at(p[1]);
      t.flags |= LocalId::kFunctionPtr;
      t.pointee = p[3];
    }
  }
  // The pointee of a Function pointer type, 0 when the id is none.
  auto pointee_of = [&](u32 type) {
    const LocalId* t = ids.find(type);
    return t && (t->flags & LocalId::kFunctionPtr) ? t->pointee : 0u;
  };
  u32 b = w[3];
  std::vector<u32>& null_types = t_null_types;  // pointees that get a null constant
  null_types.clear();
  bool any = false;
  for (const Inst& in : insts) {
    // Only variables after the first function are locals, and a count of 4 means the variable has
    // no initialiser yet.
    if (in.index < first_fn || in.opcode != OpVariable || in.count != 4) continue;
    const u32* p = &w[in.index];
    if (p[3] != kFunction) continue;
    const LocalId* ptr = ids.find(p[1]);
    if (!ptr || !(ptr->flags & LocalId::kFunctionPtr)) continue;
    const u32 pointee = ptr->pointee;
    // An opaque pointee has no null constant, so its variables are left as they are.
    if (holds_opaque(ids, pointee, 0)) continue;
    ids.at(p[2]).flags |= LocalId::kZeroed;
    any = true;
    LocalId& t = ids.at(pointee);
    // Each pointee type gets one null constant, shared by all its variables, and ids are handed
    // out from the old bound in order of first use. For example, with bound 100 and locals of
    // types 7, 12 and 7, type 7 gets null id 100, type 12 gets 101, and the bound becomes 102.
    if (!(t.flags & LocalId::kHasNull)) {
      t.flags |= LocalId::kHasNull;
      t.null = b++;
      null_types.push_back(pointee);
    }
  }
  if (!any) return false;

  out.assign(w.begin(), w.begin() + first_fn);
  // In order of type id.
  std::sort(null_types.begin(), null_types.end());
  for (u32 type : null_types) emit(out, OpConstantNull, {type, ids.find(type)->null});
  auto null_of = [&](u32 type) {
    const LocalId* t = ids.find(type);
    return t && (t->flags & LocalId::kHasNull) ? t->null : 0u;
  };
  auto zeroed = [&](u32 id) {
    const LocalId* t = ids.find(id);
    return t && (t->flags & LocalId::kZeroed);
  };
  u64 copied = first_fn;  // words of `w` already in `out`; unchanged stretches go whole
  for (const Inst& in : insts) {
    if (in.index < first_fn) continue;
    const u32* p = &w[in.index];
    // Each zeroed variable is re-emitted with a fourth operand, its pointee's null constant, and
    // the words since the previous rewrite are copied over unchanged.
    if (in.opcode == OpVariable && in.count == 4 && zeroed(p[2])) {
      out.insert(out.end(), w.begin() + copied, w.begin() + in.index);
      emit(out, OpVariable, {p[1], p[2], kFunction, null_of(pointee_of(p[1]))});
      copied = in.index + in.count;
    }
  }
  out.insert(out.end(), w.begin() + copied, w.end());
  // The new bound covers the null constants just added.
  out[3] = b;
  return true;
}

// Removes the interlock extension, capabilities and execution modes from a module that declares an
// interlock capability but contains no begin or end interlock instruction. Returns false and
// writes nothing when NX_KEEP_UNUSED_DECLS is set, the module is shorter than 6 words, a word
// count is zero or runs past the end, an interlock instruction is present, or no listed capability
// is declared.
bool strip_unused_interlock(const std::vector<u32>& w, std::vector<u32>& out) {
  if (keep_all() || w.size() < 6) return false;
  // Matches a two-word OpCapability that names one of the listed capability values.
  auto interlock_cap = [&](u32 op, u32 wc, const u32* p) {
    if (op != OpCapability || wc != 2) return false;
    return p[1] == 5363 || p[1] == 5372 || p[1] == 5378;
  };
  // One walk over the words first: most modules declare no interlock and stop here.
  bool declared = false;
  for (u64 i = kHeaderWords; i < w.size();) {
    const u32 wc = w[i] >> 16, op = w[i] & 0xFFFF;
    // A malformed word count stops the pass with the module unchanged; the second walk has no such
    // check and relies on this one.
    if (wc == 0 || wc > w.size() - i) return false;
    if (op == OpBeginInvocationInterlockEXT || op == OpEndInvocationInterlockEXT) return false;
    if (interlock_cap(op, wc, &w[i])) declared = true;
    i += wc;
  }
  if (!declared) return false;
  // The five header words are copied as they are; the pass adds no ids, so the bound does not
  // change.
  out.assign(w.begin(), w.begin() + 5);
  for (u64 i = kHeaderWords; i < w.size();) {
    const u32 wc = w[i] >> 16, op = w[i] & 0xFFFF;
    const u32* p = &w[i];
    i += wc;
    if (op == OpExtension && wc >= 2 &&
        literal_string(p + 1, wc - 1) == "SPV_EXT_fragment_shader_interlock")
      continue;
    // Execution modes whose value lies in the listed range are dropped along with the extension
    // and the capabilities.
    if (op == OpExecutionMode && wc >= 3 && p[2] >= 5366 && p[2] <= 5371) continue;
    if (interlock_cap(op, wc, p)) continue;
    out.insert(out.end(), p, p + wc);
  }
  return true;
}

// Removes a struct's last member when that member is decorated BuiltIn 4, the struct's BuiltIn 3
// member length plus the last member's length exceeds clip_cull_limit(), and no instruction can
// reach the last member through a variable of that struct. Only the struct's member list and that
// member's names and decorations change, so the other members keep their indices.
bool drop_unused_cull_distance(const std::vector<u32>& w, std::vector<u32>& out) {
  std::vector<Inst> insts;
  if (keep_all() || !decode(w, insts)) return false;

  // array_len maps an array type to its length id, pointee maps a pointer type to the type it
  // points to, and constant maps a four-word OpConstant's result id to its value.
  std::map<u32, u32> array_len, pointee, constant;
  std::map<u32, const Inst*> structs;
  std::map<std::pair<u32, u32>, u32> member_builtin;
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    switch (in.opcode) {
      case OpTypeArray: if (in.count == 4) array_len[p[1]] = p[3]; break;
      case OpTypeStruct: if (in.count >= 2) structs[p[1]] = &in; break;
      case OpTypePointer: if (in.count == 4) pointee[p[1]] = p[3]; break;
      case OpConstant: if (in.count == 4) constant[p[2]] = p[3]; break;
      case OpMemberDecorate:
        // Keyed by struct id and member index; the value is the member's BuiltIn number.
        if (in.count > 4 && p[3] == kBuiltIn) member_builtin[{p[1], p[2]}] = p[4];
        break;
      default: break;
    }
  }
  // Returns the constant length of member m when its type is an array whose length is an
  // OpConstant, and 0 otherwise; s is always a key of structs here.
  auto member_len = [&](u32 s, u32 m) -> u32 {
    const Inst* in = structs[s];
    if (m + 2 >= in->count) return 0;
    auto len = array_len.find(w[in->index + 2 + m]);
    if (len == array_len.end()) return 0;
    auto c = constant.find(len->second);
    return c == constant.end() ? 0 : c->second;
  };
  std::map<u32, u32> candidates;  // struct -> its last member
  for (auto& [id, in] : structs) {
    if (in->count < 3) continue;
    // The instruction holds the opcode word, the result id and one word per member, so the last
    // member's index is count - 3.
    u32 last = in->count - 3;
    auto bi = member_builtin.find({id, last});
    if (bi == member_builtin.end() || bi->second != 4) continue;
    u64 clip = 0;
    for (u32 m = 0; m < last; ++m) {
      auto c = member_builtin.find({id, m});
      // If several members are decorated BuiltIn 3, the last one's length is used.
      if (c != member_builtin.end() && c->second == 3) clip = member_len(id, m);
    }
    // For example, with a limit of 8, an 8-element BuiltIn 3 array plus a 1-element last member
    // gives 9 > 8, so the struct becomes a candidate.
    if (clip + member_len(id, last) > clip_cull_limit()) candidates[id] = last;
  }
  if (candidates.empty()) return false;

  std::map<u32, u32> tracked;  // variable -> struct
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode != OpVariable || in.count < 4) continue;
    auto pt = pointee.find(p[1]);
    // Variables whose pointer type points at a candidate struct; their uses decide whether the
    // last member is ever reached.
    if (pt != pointee.end() && candidates.count(pt->second)) tracked[p[2]] = pt->second;
  }
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    auto use = [&](u32 id) {
      auto t = tracked.find(id);
      if (t != tracked.end()) candidates.erase(t->second);
    };
    switch (in.opcode) {
      case OpAccessChain:
      case OpInBoundsAccessChain:
        if (in.count > 4) {
          auto t = tracked.find(p[3]);
          if (t == tracked.end() || !candidates.count(t->second)) break;
          auto c = constant.find(p[4]);
          // If the first index is not a known constant, or is the last member's index, the struct
          // leaves the candidates and is kept whole.
          if (c == constant.end() || c->second == candidates[t->second]) candidates.erase(t->second);
        }
        break;
      case OpLoad:
      case OpPtrAccessChain:
        // Loading the whole variable, or a pointer access chain through it, can reach every
        // member, so the struct leaves the candidates.
        if (in.count >= 4) use(p[3]);
        break;
      case OpStore:
      case OpCopyMemory:
        // A store or memory copy with a tracked variable as either operand also removes that
        // variable's struct from the candidates.
        if (in.count >= 3) {
          use(p[1]);
          use(p[2]);
        }
        break;
      default: break;
    }
  }
  // Every candidate was reached, so the module stays as it is.
  if (candidates.empty()) return false;

  out.assign(w.begin(), w.begin() + 5);
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode == OpTypeStruct && in.count >= 2 && candidates.count(p[1])) {
      size_t at = out.size();
      // Copies the struct without its last member word, then rewrites the opcode word with the
      // shorter count.
      out.insert(out.end(), p, p + in.count - 1);
      out[at] = op_word(in.count - 1, OpTypeStruct);
      continue;
    }
    if ((in.opcode == OpMemberName || in.opcode == OpMemberDecorate) && in.count >= 3) {
      auto c = candidates.find(p[1]);
      // Drops only the removed member's names and decorations; those of the other members stay,
      // because their indices do not change.
      if (c != candidates.end() && p[2] == c->second) continue;
    }
    out.insert(out.end(), p, p + in.count);
  }
  return true;
}

}  // namespace nx::nvn
