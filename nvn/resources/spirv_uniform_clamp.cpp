// Run-time array indices into uniform blocks of set 0 are clamped to 4095 (unsigned), so a
// stray index cannot read past the bound range.
#include <algorithm>
#include <map>

#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"

namespace nx::nvn {
namespace {

// What the pass knows of one id.
struct IdInfo {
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

// Ids index a vector up to the module's bound (capped by its size, so a forged bound costs
// nothing); ids past that, which only a malformed module has, go to a map.
class IdTable {
 public:
  explicit IdTable(u64 bound, u64 words) : dense_(std::min<u64>(bound, 2 * words + 1024)) {}
  IdInfo& at(u32 id) { return id < dense_.size() ? dense_[id] : sparse_[id]; }
  const IdInfo* find(u32 id) const {
    if (id < dense_.size()) return &dense_[id];
    auto it = sparse_.find(id);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  bool has(u32 id, u16 flag) const {
    const IdInfo* i = find(id);
    return i && (i->flags & flag);
  }
  // Every id with `flag`, in ascending order.
  template <typename Fn>
  void each(u16 flag, Fn fn) {
    for (u32 id = 0; id < dense_.size(); ++id)
      if (dense_[id].flags & flag) fn(id, dense_[id]);
    for (auto& [id, info] : sparse_)
      if (info.flags & flag) fn(id, info);
  }

 private:
  std::vector<IdInfo> dense_;
  std::map<u32, IdInfo> sparse_;
};

}  // namespace

bool clamp_uniform_indices(const std::vector<u32>& w, std::vector<u32>& out, u64* binding_mask) {
  using namespace spv;
  if (binding_mask) *binding_mask = 0;
  std::vector<Inst> insts;
  if (!decode(w, insts)) return false;

  u32 glsl = 0;
  IdTable ids(w[3], w.size());
  u64 first_fn = w.size();
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    bool in_function = in.index >= first_fn;
    switch (in.opcode) {
      case OpExtInstImport:
        if (in.count >= 3 && literal_string(p + 2, in.count - 2) == "GLSL.std.450") glsl = p[1];
        break;
      case OpTypeInt:
        if (in.count == 4 && p[2] == 32) ids.at(p[1]).flags |= IdInfo::kInt32;
        break;
      case OpConstant:
        if (in.count >= 4) {
          ids.at(p[2]).flags |= IdInfo::kConstant;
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
    if (in_function && in.count >= 3 && in.opcode != OpFunction && in.opcode != OpStore &&
        in.opcode != OpDecorate && !(in.opcode >= 246 && in.opcode <= 256)) {
      IdInfo& r = ids.at(p[2]);  // the defining instruction comes first
      if (!(r.flags & IdInfo::kHasResultType)) {
        r.flags |= IdInfo::kHasResultType;
        r.result_type = p[1];
      }
    }
  }
  if (!glsl) return false;
  // A BufferBlock struct in the Uniform class is a storage buffer (SPIR-V before 1.3): its
  // arrays are not bounded by a uniform range and must not be clamped.
  std::vector<u32> storage_vars;
  ids.each(IdInfo::kUniformVar, [&](u32 id, const IdInfo& v) {
    const IdInfo* ptr = ids.find(v.var_type);
    if (ptr && (ptr->flags & IdInfo::kHasPointee) && ids.has(ptr->pointee, IdInfo::kBufferBlock))
      storage_vars.push_back(id);
  });
  for (u32 id : storage_vars) ids.at(id).flags &= u16(~IdInfo::kUniformVar);

  // Per instruction: the index's integer type when the chain is clamped.
  std::vector<u32> chain_type(insts.size());
  std::vector<u8> clamped(insts.size());
  u64 mask = 0, chains = 0;
  for (size_t i = 0; i < insts.size(); ++i) {
    const Inst& in = insts[i];
    if ((in.opcode != OpAccessChain && in.opcode != OpInBoundsAccessChain) || in.count < 6) continue;
    const u32* p = &w[in.index];
    u32 base = p[3], index = p[5];
    const IdInfo* b = ids.find(base);
    if (!b || !(b->flags & IdInfo::kUniformVar) || ids.has(index, IdInfo::kConstant)) continue;
    if ((b->flags & IdInfo::kHasSet) && b->set != 0) continue;
    if (!(b->flags & IdInfo::kHasBinding) || b->binding > 63) continue;
    const IdInfo* x = ids.find(index);
    if (!x || !(x->flags & IdInfo::kHasResultType) || !ids.has(x->result_type, IdInfo::kInt32))
      continue;
    chain_type[i] = x->result_type;
    clamped[i] = 1;
    ++chains;
    mask |= 1ull << b->binding;
  }
  if (binding_mask) *binding_mask = mask;
  if (!chains) return false;

  u32 bound = w[3];
  std::vector<u32> block;
  ids.each(IdInfo::kInt32, [&](u32 type, IdInfo& t) {
    if (t.clamp) return;
    t.clamp = bound++;
    emit(block, OpConstant, {type, t.clamp, 4095});
  });
  out.clear();
  out.reserve(w.size() + block.size() + chains * 6);
  out.insert(out.end(), w.begin(), w.begin() + 5);
  for (size_t i = 0; i < insts.size(); ++i) {
    const Inst& in = insts[i];
    const u32* p = &w[in.index];
    if (in.index == first_fn) out.insert(out.end(), block.begin(), block.end());
    if (!clamped[i]) {
      out.insert(out.end(), p, p + in.count);
      continue;
    }
    u32 m = bound++;
    emit(out, OpExtInst, {chain_type[i], m, glsl, 38, p[5], ids.find(chain_type[i])->clamp});
    size_t at = out.size();
    out.insert(out.end(), p, p + in.count);
    out[at + 5] = m;
  }
  out[3] = bound;
  return true;
}

}  // namespace nx::nvn
