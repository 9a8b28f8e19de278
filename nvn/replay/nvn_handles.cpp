// Texture handles resolved through the texture and sampler pools as they were at the
// replay's mark, choosing between a slot's live texture and its registration snapshot,
// with a per-submission cache of the results.
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_sets.h"
#include "nvn/replay/nvn_textures.h"
#include "platform/os/plat.h"

namespace nx::nvn::replay {

// Lookups that handle_slot answered from its table, and those that had to fill an entry.
u64 g_handle_hits = 0;
u64 g_handle_misses = 0;

namespace {

using ull = unsigned long long;

// A power of two, so (hash + i) & (kSlots - 1) wraps a probe around the table.
constexpr u64 kSlots = 8192;
// A generation fills at most about half the table, so a probe soon meets a free entry.
constexpr u32 kPerGeneration = 4096;

// An entry counts as filled only while its generation equals g_handle_generation, so raising the
// generation empties the whole table at once.
HandleSlot g_handle_slots[kSlots];
u64 g_handle_generation = 1;
// The replay mark the current generation's entries were looked up under.
u64 g_handle_mark = 0;
// Entries filled in this generation; once past kPerGeneration, the next handle_slot call starts a
// new generation.
u32 g_handle_used = 0;

// Set: a snapshot is not preferred because the live texture's shape changed.
bool snapshot_shape_off() {
  static const bool on = plat::env("NX_SNAPSHOT_SHAPE").has_value();
  return on;
}

// Off ("0..."): a snapshot is not preferred because storage, target or format changed.
bool snapshot_memory_on() {
  static const bool on = [] {
    std::optional<std::string> v = plat::env("NX_SNAPSHOT_MEMORY");
    return !v || v->empty() || (*v)[0] != '0';
  }();
  return on;
}

// The registered texture or the snapshot taken when the slot was registered.
u64 choose(u64 live, u64 snapshot) {
  if (!snapshot) return live;
  const Texture* l = live ? get<Texture>(live) : nullptr;
  const Texture* p = get<Texture>(snapshot);
  if (l && p && !snapshot_shape_off() &&
      (l->data != p->data || l->width != p->width || l->height != p->height || l->depth != p->depth ||
       l->levels != p->levels))
    return snapshot;
  if (l && p && snapshot_memory_on())
    return l->data != p->data || l->target != p->target || l->format != p->format ? snapshot : live;
  if (!l) return snapshot;
  return p && (l->target != p->target || l->format != p->format) ? snapshot : live;
}

// What a texture slot holds: at the mark when the history knows, else now.
struct SlotView {
  bool recorded = false;
  PoolEntry then;
  PoolEntry now;
};

// Caller holds the registry lock shared.
void read_slot(const DescriptorPool& pool, u64 pool_address, u32 id, SlotView& out) {
  // recorded tells whether the pool history has this slot at t_replay_mark; the current entry is
  // read either way.
  out.recorded = pool_entry_at(pool_address, id, t_replay_mark, out.then);
  if (auto it = pool.textures.find(id); it != pool.textures.end()) {
    out.now.has_texture = 1;
    out.now.texture = it->second;
  }
  if (auto it = pool.snapshots.find(id); it != pool.snapshots.end()) out.now.snapshot = it->second;
  if (auto it = pool.views.find(id); it != pool.views.end()) {
    out.now.has_view = 1;
    out.now.view = it->second;
  }
}

// Hex address plus width, height, format and data pointer; all zero when the address is 0 or names
// no texture.
std::string describe(u64 address) {
  const Texture* t = address ? get<Texture>(address) : nullptr;
  char text[96];
  std::snprintf(text, sizeof text, "%llx(%ux%u f%x m%llx)", (ull)address, t ? t->width : 0, t ? t->height : 0,
                t ? t->format : 0, (ull)(t ? reinterpret_cast<u64>(t->data) : 0));
  return text;
}

}  // namespace

void lookup_handle(u64 handle, u64& texture, SamplerInfo& sampler, ViewInfo* view, bool* sampler_found) {
  texture = 0;
  if (view) *view = {};
  if (sampler_found) *sampler_found = false;
  u32 sampler_id = 0;
  const u32 id = handle_texture(handle, &sampler_id);
  const u64 texture_pool = g_state.texture_pool, sampler_pool = g_state.sampler_pool;
  // Looked up before the lock: the lookup takes it itself.
  const DescriptorPool* tp = texture_pool ? get<DescriptorPool>(texture_pool) : nullptr;
  const DescriptorPool* sp = sampler_pool ? get<DescriptorPool>(sampler_pool) : nullptr;
  u64 live = 0, snapshot = 0;
  bool has_view = false, found = false;
  ViewInfo v;
  SamplerInfo s;
  {
    std::shared_lock<ObjectsLock> hold(objects_lock());
    if (tp) {
      SlotView slot;
      read_slot(*tp, texture_pool, id, slot);
      // The entry at the mark is used when it held a texture, or when it was empty and
      // mark_empty_old() holds; otherwise the slot's present contents.
      const bool use_record = slot.recorded && (slot.then.has_texture || mark_empty_old());
      const PoolEntry& e = use_record ? slot.then : slot.now;
      if (e.has_texture) {
        live = e.texture;
        snapshot = e.snapshot;
      }
      has_view = e.has_view;
      v = e.view;
    }
    // The sampler at the mark is used only when it was present; else the pool's current samplers.
    if (sampler_pool) {
      SamplerSlot then;
      if (sampler_entry_at(sampler_pool, sampler_id, t_replay_mark, then) && then.present) {
        found = true;
        s = then.info;
      } else if (sp) {
        if (auto it = sp->samplers.find(sampler_id); it != sp->samplers.end()) {
          found = true;
          s = it->second;
        }
      }
    }
  }
  if (found) {
    sampler = s;
    if (sampler_found) *sampler_found = true;
  }
  // With no texture pool, texture stays 0 and the view empty, though a sampler may still have been
  // set.
  if (!tp) return;
  texture = choose(live, snapshot);
  if (view && has_view) *view = v;
}

HandleSlot* handle_slot(u64 handle) {
  const u64 mark = t_replay_mark;
  // Without a replay mark nothing is cached, so the caller looks the handle up itself.
  if (!mark || draw_slow(kSlowHandles)) return nullptr;
  if (mark != g_handle_mark || g_handle_used > kPerGeneration) {
    ++g_handle_generation;
    g_handle_used = 0;
    g_handle_mark = mark;
  }
  const u64 h32 = handle & 0xFFFFFFFF, tp = g_state.texture_pool, sp = g_state.sampler_pool;
  constexpr u64 k1 = 0x9e3779b97f4a7c15, k2 = 0xc2b2ae3d27d4eb4f, k3 = 0x165667b19e3779f9;
  // Mixes the handle's low 32 bits with both pool addresses, so one handle under other pools lands
  // elsewhere; the shift keeps 24 bits, of which the mask uses 13.
  const u64 hash = ((h32 * k1 + k1) ^ (tp * k2) ^ (sp * k3)) >> 40;
  // Linear probe: a current entry with another key is skipped, and the first stale entry is taken
  // and filled; nullptr only when every entry is current and none matches.
  for (u64 i = 0; i < kSlots; ++i) {
    HandleSlot& e = g_handle_slots[(hash + i) & (kSlots - 1)];
    if (e.generation == g_handle_generation) {
      if (e.handle == h32 && e.texture_pool == tp && e.sampler_pool == sp) {
        ++g_handle_hits;
        return &e;
      }
      continue;
    }
    ++g_handle_misses;
    e = HandleSlot{};
    e.generation = g_handle_generation;
    e.handle = h32;
    e.texture_pool = tp;
    e.sampler_pool = sp;
    bool found = false;
    // The lookup runs on the low 32 bits, the same value the entry is keyed by.
    lookup_handle(h32, e.texture, e.sampler, &e.view, &found);
    e.sampler_found = found;
    e.object = e.texture ? get<Texture>(e.texture) : nullptr;
    ++g_handle_used;
    return &e;
  }
  return nullptr;
}

void texture_for(u64 handle, u64& texture, SamplerInfo& sampler, ViewInfo* view) {
  if (const HandleSlot* e = handle_slot(handle)) {
    texture = e->texture;
    // As with lookup_handle, the caller's sampler stays as it was when none was found.
    if (e->sampler_found) sampler = e->sampler;
    if (view) *view = e->view;
    return;
  }
  lookup_handle(handle, texture, sampler, view, nullptr);
}

// Empties the cache for a new submission but keeps the mark, so the following handle_slot call
// starts no further generation unless the mark differs.
void handles_begin_submit() {
  ++g_handle_generation;
  g_handle_used = 0;
}

std::string explain_texture_slot(u64 handle) {
  const u64 pool_address = g_state.texture_pool;
  const DescriptorPool* pool = pool_address ? get<DescriptorPool>(pool_address) : nullptr;
  if (!pool) return "no pool";
  const u32 id = handle_texture(handle, nullptr);
  SlotView slot;
  {
    std::shared_lock<ObjectsLock> hold(objects_lock());
    read_slot(*pool, pool_address, id, slot);
  }
  char head[96];
  std::snprintf(head, sizeof head, "{id %x mark %llu now %llu: ", id, (ull)t_replay_mark, (ull)current_epoch());
  std::string out = head;
  // The snapshot at the mark is described even when 0, while the current one prints none.
  if (slot.recorded) {
    out += "at mark ";
    out += slot.then.has_texture ? describe(slot.then.texture) : "empty";
    out += " snap " + describe(slot.then.snapshot) + "; ";
  }
  out += "current ";
  out += slot.now.has_texture ? describe(slot.now.texture) : "none";
  out += " snap ";
  out += slot.now.snapshot ? describe(slot.now.snapshot) : "none";
  out += "}";
  return out;
}

}  // namespace nx::nvn::replay
