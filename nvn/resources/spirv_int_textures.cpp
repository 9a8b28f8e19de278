// Textures that turn out to hold integer formats at draw time: per-shader records, and
// the rewrite that samples them as integer images and casts the result back to floats.
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

using namespace spv;

// Records of every shader, guarded by `lock`; each function below holds it for its whole read or
// update.
struct Records {
  std::mutex lock;
  // Keyed by the shader's uid, not its address: a later shader at a freed one's address
  // must not inherit its records.
  std::map<u64, std::map<u32, u32>> by_shader;
  // Counts every accepted change, and only the first 40 are logged, so repeated changes cannot
  // flood the log.
  u32 logged = 0;
};

Records& records() {
  static Records r;
  return r;
}

// Read once; recording is off only when NX_INT_TEXTURES starts with '0'.
bool enabled() {
  static const bool on = [] {
    return plat::env("NX_INT_TEXTURES").value_or("")[0] != '0';
  }();
  return on;
}

// True for every depth-compare sampling opcode, sparse ones included; the two ranges rely on the
// Dref and ProjDref opcodes being numbered consecutively.
bool is_dref(u32 op) {
  return (op >= OpImageSampleDrefImplicitLod && op <= OpImageSampleDrefExplicitLod) ||
         (op >= OpImageSampleProjDrefImplicitLod && op <= OpImageSampleProjDrefExplicitLod) ||
         op == OpImageDrefGather || op == OpImageSparseSampleDrefImplicitLod ||
         op == OpImageSparseSampleDrefExplicitLod || op == OpImageSparseSampleProjDrefImplicitLod ||
         op == OpImageSparseSampleProjDrefExplicitLod || op == OpImageSparseDrefGather;
}

}  // namespace

// Maps a Vulkan format value to a kind: 1 for the first listed group, 2 for the second (read as
// unsigned and signed by note_int_texture's log), 0 for any other value, which note_int_texture
// ignores.
u32 vk_int_kind(u32 f) {
  switch (f) {
    case 13: case 20: case 41: case 68: case 74: case 81: case 95: case 98: case 101: case 104: case 107:
    case 127:
      return 1;
    case 14: case 21: case 42: case 75: case 82: case 96: case 99: case 102: case 105: case 108:
      return 2;
    default:
      return 0;
  }
}

// True only when the stored kind for this binding changes. Kind 0, a null shader or the feature
// being off is ignored, so a binding once marked stays marked.
bool note_int_texture(const ShaderInfo* shader, u32 binding, u32 kind) {
  if (!shader || kind == 0 || !enabled()) return false;
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  // operator[] creates the entry as 0, so a binding seen for the first time always counts as a
  // change.
  u32& entry = r.by_shader[shader->uid][binding];
  if (entry == kind) return false;
  entry = kind;
  // Bumping the generation lets readers of int_texture_generation see that the recorded kinds
  // changed; the counter lives on the shared ShaderInfo, hence the const_cast.
  const_cast<ShaderInfo*>(shader)->int_texture_generation.fetch_add(1, std::memory_order_acq_rel);
  if (r.logged++ < 40)
    log("nvn/vk: shader %s binding %u samples %s integer texture: declared as such", shader->key.c_str(),
        binding, kind == 2 ? "a signed" : "an unsigned");
  return true;
}

u32 int_texture_generation(const ShaderInfo* shader) {
  return shader ? shader->int_texture_generation.load(std::memory_order_acquire) : 0;
}

// Returns a copy taken under the lock, so the caller can use it while other threads keep noting
// textures.
std::map<u32, u32> int_texture_kinds(const ShaderInfo* shader) {
  if (!shader) return {};
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.by_shader.find(shader->uid);
  return it == r.by_shader.end() ? std::map<u32, u32>{} : it->second;
}

// Ordered by binding because the map is: binding 3 unsigned and binding 5 signed give "3:1,5:2,".
std::string int_texture_key(const ShaderInfo* shader) {
  std::string key;
  for (auto& [binding, kind] : int_texture_kinds(shader))
    key += std::to_string(binding) + ":" + std::to_string(kind) + ",";
  return key;
}

// Turns each float image variable of set 2 whose binding has a kind into an integer image of that
// signedness; each sample or fetch then yields an integer vector bitcast back to the old float
// result. False, leaving `out` untouched, when nothing qualifies, the module does not decode, or a
// type it would reuse is declared too late.
bool patch_int_textures(const std::vector<u32>& w, const std::map<u32, u32>& kinds, std::vector<u32>& out) {
  std::vector<Inst> insts;
  if (kinds.empty() || !decode(w, insts)) return false;

  u32 f32 = 0;
  std::map<std::pair<u32, u32>, u32> ints, vectors;
  std::map<u32, std::vector<u32>> image_ops;
  std::map<std::vector<u32>, u32> image_by_ops;
  std::map<u32, u32> sampled_image, sampled_by_image;
  std::map<u32, std::pair<u32, u32>> pointers;
  std::map<u32, u32> binding_of, set_of;
  std::map<u32, u64> decl_at;
  u64 first_fn = w.size();
  // First pass, up to the first OpFunction: indexes types and decorations, and `decl_at` keeps
  // where each type is declared so reuse can be checked against the insertion point.
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    if (in.opcode == OpFunction) {
      first_fn = in.index;
      break;
    }
    switch (in.opcode) {
      case OpTypeFloat: if (in.count == 3 && p[2] == 32) f32 = p[1]; break;
      case OpTypeInt:
        if (in.count == 4) {
          ints[{p[2], p[3]}] = p[1];
          decl_at[p[1]] = in.index;
        }
        break;
      case OpTypeVector:
        if (in.count == 4) {
          vectors[{p[2], p[3]}] = p[1];
          decl_at[p[1]] = in.index;
        }
        break;
      case OpTypeImage:
        if (in.count >= 9) {
          // Operands from the sampled type on, so ops[0] is what int_image swaps; image types with
          // identical operands share one id.
          std::vector<u32> ops(p + 2, p + in.count);
          image_ops[p[1]] = ops;
          image_by_ops[ops] = p[1];
          decl_at[p[1]] = in.index;
        }
        break;
      case OpTypeSampledImage:
        if (in.count == 3) {
          sampled_image[p[1]] = p[2];
          sampled_by_image[p[2]] = p[1];
          decl_at[p[1]] = in.index;
        }
        break;
      case OpTypePointer: if (in.count == 4) pointers[p[1]] = {p[2], p[3]}; break;
      case OpDecorate:
        if (in.count >= 4 && p[2] == kBinding) binding_of[p[1]] = p[3];
        if (in.count >= 4 && p[2] == kDescriptorSet) set_of[p[1]] = p[3];
        break;
      default: break;
    }
  }

  // A chosen variable: its kind, its float image type, and the new pointer type id given once
  // built.
  struct Sel {
    u32 kind, image, ptr = 0;
  };
  std::map<u32, Sel> selected;
  for (const Inst& in : insts) {
    if (in.index >= first_fn) break;
    const u32* p = &w[in.index];
    if (in.opcode != OpVariable || in.count < 4 || p[3] != kUniformConstant) continue;
    auto bnd = binding_of.find(p[2]);
    auto set = set_of.find(p[2]);
    // Only bindings decorated in descriptor set 2 qualify; a variable lacking either decoration is
    // skipped.
    if (bnd == binding_of.end() || set == set_of.end() || set->second != 2) continue;
    auto kind = kinds.find(bnd->second);
    if (kind == kinds.end() || kind->second == 0) continue;
    auto ptr = pointers.find(p[1]);
    if (ptr == pointers.end()) continue;
    auto si = sampled_image.find(ptr->second.second);
    if (si == sampled_image.end()) continue;
    auto img = image_ops.find(si->second);
    // The image must sample 32-bit floats; `!f32` stops id 0 from matching when the module
    // declares no such float.
    if (img == image_ops.end() || img->second[0] != f32 || !f32) continue;
    selected[p[2]] = {kind->second, si->second};
  }
  // A binding sampled with a depth compare keeps its float image: the compare result is
  // a float whatever the image holds.
  {
    // Follows values forward from each chosen variable through loads, image extraction,
    // re-combination and copies, so a depth compare on any derived value finds its variable.
    std::map<u32, u32> derived;  // loaded sampled image or image -> variable
    for (const Inst& in : insts) {
      if (in.index < first_fn || in.count < 4) continue;
      const u32* p = &w[in.index];
      auto from = [&](u32 id) -> u32 {
        if (selected.count(id)) return id;
        auto d = derived.find(id);
        return d == derived.end() ? 0 : d->second;
      };
      if (in.opcode == OpLoad || in.opcode == OpImage || in.opcode == OpSampledImage || in.opcode == OpCopyObject) {
        // p[3] is the source for all four opcodes: the loaded pointer, the sampled image, the
        // image, or the copied value.
        if (u32 v = from(p[3])) derived[p[2]] = v;
      } else if (is_dref(in.opcode) && in.count >= 5) {
        if (u32 v = from(p[3])) selected.erase(v);
      }
    }
  }
  if (selected.empty()) return false;
  // New types go in front of the first chosen variable, the earliest point their pointer types are
  // needed.
  u64 first_var = w.size();
  for (const Inst& in : insts)
    if (in.opcode == OpVariable && in.count >= 4 && selected.count(w[in.index + 2])) {
      first_var = in.index;
      break;
    }

  // New ids start at the header's bound; the final value becomes the new bound.
  u32 b = w[3];
  std::vector<u32> block;
  bool late = false;
  // A reused type must be declared before the insertion point, or the inserted block would name an
  // id declared after it; `late` then makes the whole patch decline. New ids get decl_at 0, so
  // reusing them never sets it.
  auto reuse = [&](u32 id) {
    auto at = decl_at.find(id);
    if (at == decl_at.end() || at->second >= first_var) late = true;
    return id;
  };
  auto integer = [&](u32 s) {
    auto it = ints.find({32, s});
    if (it != ints.end()) return reuse(it->second);
    u32 id = b++;
    emit(block, OpTypeInt, {id, 32, s});
    ints[{32, s}] = id;
    decl_at[id] = 0;
    return id;
  };
  auto vector = [&](u32 t) {
    auto it = vectors.find({t, 4});
    if (it != vectors.end()) return reuse(it->second);
    u32 id = b++;
    emit(block, OpTypeVector, {id, t, 4});
    vectors[{t, 4}] = id;
    decl_at[id] = 0;
    return id;
  };
  // The float image's operands with only the sampled type swapped: for kind 2, a 2D float image
  // becomes a 2D signed-int image with the same depth, arrayed, multisampled, sampled and format
  // operands.
  auto int_image = [&](u32 image, u32 kind) {
    std::vector<u32> ops = image_ops[image];
    ops[0] = integer(kind == 2);
    auto it = image_by_ops.find(ops);
    if (it != image_by_ops.end()) return reuse(it->second);
    u32 id = b++;
    block.push_back(op_word(u32(ops.size() + 2), OpTypeImage));
    block.push_back(id);
    block.insert(block.end(), ops.begin(), ops.end());
    image_by_ops[ops] = id;
    decl_at[id] = 0;
    return id;
  };
  auto int_sampled = [&](u32 image, u32 kind) {
    u32 ii = int_image(image, kind);
    auto it = sampled_by_image.find(ii);
    if (it != sampled_by_image.end()) return reuse(it->second);
    u32 id = b++;
    emit(block, OpTypeSampledImage, {id, ii});
    sampled_by_image[ii] = id;
    decl_at[id] = 0;
    return id;
  };
  for (auto& [var, sel] : selected) {
    u32 si = int_sampled(sel.image, sel.kind);
    sel.ptr = b++;
    emit(block, OpTypePointer, {sel.ptr, kUniformConstant, si});
  }
  // The integer vec4 types are made now because the copy loop calls vector() again after the block
  // is placed; those later calls must only find existing ids.
  for (auto& [var, sel] : selected) vector(integer(sel.kind == 2));
  if (late) {
    log("nvn/vk: integer texture patch skipped: a type it would reuse is declared after the variables");
    return false;
  }

  std::map<u32, std::pair<u32, u32>> rec_sampled, rec_image;  // id -> (kind, float image)
  out.assign(w.begin(), w.begin() + 5);
  for (const Inst& in : insts) {
    const u32* p = &w[in.index];
    // The block lands just before the first chosen variable, so every new type precedes its use.
    if (in.index == first_var) out.insert(out.end(), block.begin(), block.end());
    size_t at = out.size();
    out.insert(out.end(), p, p + in.count);
    switch (in.opcode) {
      case OpVariable:
        // Only the variable's pointer type changes; its id stays, so loads of it still name it.
        if (in.count >= 4 && selected.count(p[2])) out[at + 1] = selected[p[2]].ptr;
        break;
      case OpLoad:
        if (in.count >= 4 && selected.count(p[3])) {
          const Sel& s = selected[p[3]];
          out[at + 1] = int_sampled(s.image, s.kind);
          rec_sampled[p[2]] = {s.kind, s.image};
        }
        break;
      case OpImage:
        if (in.count >= 4 && rec_sampled.count(p[3])) {
          auto r = rec_sampled[p[3]];
          out[at + 1] = int_image(r.second, r.first);
          rec_image[p[2]] = r;
        }
        break;
      case OpSampledImage:
        if (in.count >= 5 && rec_image.count(p[3])) {
          auto r = rec_image[p[3]];
          out[at + 1] = int_sampled(r.second, r.first);
          rec_sampled[p[2]] = r;
        }
        break;
      case OpImageSampleImplicitLod:
      case OpImageSampleExplicitLod:
      case OpImageSampleProjImplicitLod:
      case OpImageSampleProjExplicitLod:
      case OpImageGather:
      case OpImageFetch: {
        if (in.count < 5) break;
        // OpImageFetch takes an image, the other opcodes a sampled image, so each looks in its own
        // record map.
        auto& recs = in.opcode == OpImageFetch ? rec_image : rec_sampled;
        auto r = recs.find(p[3]);
        if (r == recs.end()) break;
        // `%r = OpImageSampleImplicitLod %v4float %s %uv` becomes the same sample typed as the
        // integer vec4 with fresh result %m, followed by `%r = OpBitcast %v4float %m`, so later
        // uses of %r get the texel's integer bits in float-typed lanes.
        u32 m = b++;
        out[at + 1] = vector(integer(r->second.first == 2));
        out[at + 2] = m;
        emit(out, OpBitcast, {p[1], p[2], m});
        break;
      }
      default:
        break;
    }
  }
  out[3] = b;
  return true;
}

}  // namespace nx::nvn
