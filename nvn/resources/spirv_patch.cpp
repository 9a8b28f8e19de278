// The rewrite sequence every guest shader stage goes through before it becomes a Vulkan
// module, and the two per-shader binding masks that descriptor-set building reads.
#include <cstdlib>
#include <map>
#include <mutex>

#include "nvn/front/nvn_program.h"
#include "nvn/resources/spirv_module.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

// Masks cached by the shader's uid: a later shader made at a freed one's address must
// not be handed the freed one's mask.
struct MaskCache {
  // cached_mask holds this across the whole computation, so one shader's mask is never computed
  // twice at once.
  std::mutex lock;
  std::map<u64, u64> masks;
};

// Uses the mask stored on the shader when `masks_valid` is 1; otherwise computes it from the
// shader's SPIR-V once per uid and serves later calls from the cache. A null shader gives 0.
template <typename Compute>
u64 cached_mask(const ShaderInfo* shader, MaskCache& cache, u64 stored, Compute compute) {
  if (!shader) return 0;
  if (shader->masks_valid == 1) return stored;
  std::lock_guard<std::mutex> g(cache.lock);
  auto it = cache.masks.find(shader->uid);
  if (it != cache.masks.end()) return it->second;
  u64 mask = compute(shader->spirv);
  cache.masks[shader->uid] = mask;
  return mask;
}

// Bit B is set when binding B is the target of a store, a memory copy, an atomic store or an
// atomic read-modify-write.
u64 written_mask(const std::vector<u32>& w) {
  using namespace spv;
  if (w.size() < 6) return 0;
  std::map<u32, u32> binding_of, root;
  auto walk = [&](auto&& visit) {
    for (u64 i = 5; i < w.size();) {
      u32 wc = w[i] >> 16;
      if (wc == 0 || wc > w.size() - i) return;
      visit(w[i] & 0xFFFF, wc, &w[i]);
      i += wc;
    }
  };
  // Each variable is its own root and an access chain inherits its base's root, so chains of
  // chains resolve to the variable; a chain whose base was not yet seen stays untraced.
  walk([&](u32 op, u32 wc, const u32* p) {
    if (op == OpDecorate && wc >= 4 && p[2] == kBinding) binding_of[p[1]] = p[3];
    if (op == OpVariable && wc >= 4) root[p[2]] = p[2];
    if ((op == OpAccessChain || op == OpInBoundsAccessChain || op == OpPtrAccessChain) && wc >= 4) {
      auto r = root.find(p[3]);
      if (r != root.end()) root[p[2]] = r->second;
    }
  });
  u64 mask = 0;
  walk([&](u32 op, u32 wc, const u32* p) {
    u32 ptr;
    bool atomic_rmw = (op >= OpAtomicExchange && op <= OpAtomicXor) || op == OpAtomicFMinEXT ||
                      op == OpAtomicFMaxEXT || op == OpAtomicFAddEXT;
    // Stores and copies name the target pointer first; the read-modify-write atomics, from
    // OpAtomicExchange through OpAtomicXor plus the float min, max and add, name it after the
    // result type and id.
    if ((op == OpStore || op == OpCopyMemory || op == OpAtomicStore) && wc >= 3) ptr = p[1];
    else if (atomic_rmw && wc >= 4) ptr = p[3];
    else return;
    auto r = root.find(ptr);
    if (r == root.end()) {
      // An untraced pointer could be any binding, so all 64 bits are set.
      mask = ~0ull;
      return;
    }
    auto b = binding_of.find(r->second);
    // Binding decorations from any set count; bindings of 64 and up have no bit. A store through a
    // chain rooted at a Binding 3 variable sets 0x8.
    if (b != binding_of.end() && b->second < 64) mask |= 1ull << b->second;
  });
  return mask;
}

}  // namespace

u64 dynamic_uniform_bindings(const ShaderInfo* shader) {
  static MaskCache cache;
  // Runs clamp_uniform_indices only for its mask; the rewritten words in `scratch` are discarded.
  return cached_mask(shader, cache, shader ? shader->dynamic_uniform_mask : 0, [](const std::vector<u32>& w) {
    std::vector<u32> scratch;
    u64 mask = 0;
    clamp_uniform_indices(w, scratch, &mask);
    return mask;
  });
}

u64 written_storage_bindings(const ShaderInfo* shader) {
  static MaskCache cache;
  return cached_mask(shader, cache, shader ? shader->written_storage_mask : 0, written_mask);
}

std::vector<u32> patched_spirv(const ShaderInfo* shader, const u8* attrib_kinds, u32 unwritten,
                               bool* int_inputs) {
  static const bool init_outputs = [] {
    return plat::env("NX_INIT_VS_OUTPUTS").value_or("")[0] != '0';
  }();
  // Cleared first, so a null shader or a missing attribute table reports no integer-input change.
  if (int_inputs) *int_inputs = false;
  if (!shader) return {};
  std::vector<u32> cur, next;
  // Room for what the passes add, so no pass regrows its output word by word.
  cur.reserve(shader->spirv.size() + shader->spirv.size() / 2 + 64);
  next.reserve(cur.capacity());
  cur = shader->spirv;
  // A changed pass leaves its words in `next`; the swap makes them current and hands the older
  // words back as the next output buffer, while an unchanged pass's `next` is ignored.
  auto offer = [&](bool changed) {
    if (changed) cur.swap(next);
    return changed;
  };
  const char* key = shader->key.c_str();

  if (attrib_kinds) {
    bool changed = offer(patch_int_inputs(cur, attrib_kinds, next));
    if (int_inputs) *int_inputs = changed;
  }
  // The kinds are read once here; a texture noted after this call shows only in a later call.
  std::map<u32, u32> kinds = int_texture_kinds(shader);
  if (!kinds.empty()) offer(patch_int_textures(cur, kinds, next));
  if (shader->stage == kStageCompute && shader->shared_memory_size != 0 &&
      offer(resize_shared_memory(cur, shader->shared_memory_size, next)))
    log("nvn/vk: shader %s: shared memory declared as %u bytes", key, shader->shared_memory_size);
  if (unwritten != 0) {
    bool changed = offer(default_unwritten_inputs(cur, unwritten, next));
    // Logged on every call with unwritten inputs, whether or not the pass changed the module.
    log("nvn/vk: shader %s: inputs %#x not written by the vertex stage%s", key, unwritten,
        changed ? " read (0, 0, 0, 1)" : ", left as they are");
  }
  offer(clamp_uniform_indices(cur, next, nullptr));
  offer(zero_function_locals(cur, next));
  if (shader->stage == kStageVertex && init_outputs) offer(init_vertex_outputs(cur, next));
  offer(strip_unused_interlock(cur, next));
  if (shader->stage == kStageVertex) offer(drop_unused_cull_distance(cur, next));
  return cur;
}

}  // namespace nx::nvn
