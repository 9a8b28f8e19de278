// Texture and sampler pools: slot registration with snapshots for replays, textures
// kept for the slots that still show them, views and the device's handle functions.
#include "nvn/front/nvn_texture_pool.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pool_textures.h"
#include "nvn/front/nvn_texture.h"
#include "nvn/front/nvn_trace.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// One pool slot a key was registered in; equality lets a repeated registration be found and
// skipped.
struct SlotRef {
  u64 pool;
  u32 slot;
  bool operator==(const SlotRef&) const = default;
};
// A key with the monotonic time, in nanoseconds, at which it was queued.
struct Timed {
  u64 key;
  u64 ns;
};

// All below change under the registry lock held exclusively.
std::unordered_map<u64, std::vector<SlotRef>> g_registered;
// Snapshot keys taken of each texture address, pruned of dead keys once a list passes 15 entries.
std::unordered_map<u64, std::vector<u64>> g_snapshots_of;
// Kept keys in the order they were kept, which release_due_kept walks from the front.
std::deque<Timed> g_kept_order;
// Snapshots that were handed an image, in handing order, for hand_image_to_snapshots to drop
// later.
std::deque<Timed> g_snapshot_images;
// Counters numbering snapshot and kept keys; g_released_kept counts releases for the logs and for
// released_kept.
u64 g_next_snapshot = 0;
u64 g_next_kept = 0;
u64 g_released_kept = 0;

constexpr u64 kTwoSeconds = 2000000000;

// Keeping is on when NX_KEEP_TEXTURES is set to any value; it is read once.
bool keeping() {
  static const bool on = plat::env("NX_KEEP_TEXTURES").has_value();
  return on;
}

// Looks the address up directly in objects(), giving null when it is absent or holds another type;
// callers hold the objects lock.
template <class T>
T* at(u64 address) {
  auto it = objects().find(address);
  return it == objects().end() ? nullptr : dynamic_cast<T*>(it->second.get());
}

// Takes the object out of objects() and hands it to defer_object; an absent address does nothing.
void park(u64 address) {
  auto it = objects().find(address);
  if (it == objects().end()) return;
  defer_object(std::move(it->second));
  objects().erase(it);
}

void remove_from_pool_sets(u64 address) {
  for (auto& [pool, set] : pool_textures()) set.erase(address);
}

// A kept texture the last slot let go of, or whose time is up.
void release_kept(u64 key) {
  g_registered.erase(key);
  remove_from_pool_sets(key);
  park(key);
  ++g_released_kept;
}

// Copies the description, memory placement and swizzles into a new record; the image, texel
// writes, content hash and use times start fresh.
std::unique_ptr<Texture> snapshot_of(const Texture& t) {
  auto s = std::make_unique<Texture>();
  s->target = t.target;
  s->format = t.format;
  s->flags = t.flags;
  s->levels = t.levels;
  s->samples = t.samples;
  s->depth_stencil_mode = t.depth_stencil_mode;
  s->widened = t.widened;
  s->width = t.width;
  s->height = t.height;
  s->depth = t.depth;
  s->stride = t.stride;
  s->pool = t.pool;
  s->offset = t.offset;
  s->storage_size = t.storage_size;
  s->data = t.data;
  s->held = t.held;
  s->gpu = t.gpu;
  s->block_height = t.block_height;
  std::memcpy(s->swizzle, t.swizzle, 4);
  s->view_swizzle.store(t.view_swizzle.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return s;
}

// Guest arguments: x0 the pool, x1 the slot, x2 the texture, x3 a view, which may be 0.
void TexturePoolRegister(CPU& cpu) {
  u64 pool_address = cpu.x[0], texture = cpu.x[2], view = cpu.x[3];
  u32 slot = u32(cpu.x[1]);
  ViewInfo v = read_view(cpu, view);
  if (trace_textures()) {
    Texture* t = get<Texture>(texture);
    log("nvn: pool %llx id %#x = texture %llx (memory %llx %ux%u) view %llx: levels %u+%u layers %u+%u swizzle %08x "
        "format %#x",
        (ull)pool_address, slot, (ull)texture, (ull)(t ? t->data : nullptr), t ? t->width : 0, t ? t->height : 0,
        (ull)view, v.base_level, v.level_count, v.base_layer, v.layer_count, v.swizzle, v.format);
  }
  if (v.swizzle)
    if (Texture* t = get<Texture>(texture)) t->view_swizzle.store(v.swizzle, std::memory_order_release);
  // An address that is no descriptor pool ends here before the lock is taken; the pool is looked
  // up again under the lock.
  if (!get<DescriptorPool>(pool_address)) return;

  std::unique_lock<ObjectsLock> hold(objects_lock());
  auto* pool = at<DescriptorPool>(pool_address);
  if (!pool) return;
  // The slot's texture, snapshot and view from before this call go to note_pool_change.
  PoolEntry before;
  if (auto it = pool->textures.find(slot); it != pool->textures.end()) {
    before.has_texture = 1;
    before.texture = it->second;
  }
  if (auto it = pool->snapshots.find(slot); it != pool->snapshots.end()) before.snapshot = it->second;
  if (auto it = pool->views.find(slot); it != pool->views.end()) {
    before.has_view = 1;
    before.view = it->second;
  }
  note_pool_change(pool_address, slot, before);
  pool->textures[slot] = texture;

  // The slot's previous snapshot is replaced: an object still under its key is noted as replaced
  // and parked.
  if (auto it = pool->snapshots.find(slot); it != pool->snapshots.end()) {
    if (objects().count(it->second)) {
      note_replaced(it->second);
      park(it->second);
    }
    pool->snapshots.erase(it);
  }
  if (Texture* t = at<Texture>(texture)) {
    // Each registration takes a new snapshot of the texture's current description under a fresh
    // key, so the slot points at a copy of what the texture was when registered.
    u64 key = ++g_next_snapshot | kSnapshotKeys;
    objects()[key] = snapshot_of(*t);
    std::vector<u64>& list = g_snapshots_of[texture];
    // Past 15 keys, the list drops keys whose snapshot is gone before the new key is added.
    if (list.size() > 15)
      list.erase(std::remove_if(list.begin(), list.end(), [](u64 k) { return !objects().count(k); }), list.end());
    list.push_back(key);
    pool->snapshots[slot] = key;
  }
  // A texture registered twice in the same slot is listed once.
  std::vector<SlotRef>& refs = g_registered[texture];
  if (std::find(refs.begin(), refs.end(), SlotRef{pool_address, slot}) == refs.end())
    refs.push_back({pool_address, slot});

  u64 old = before.texture;
  // When this slot held a different kept texture, that texture is released unless some slot listed
  // for it still shows it.
  if (old && old != texture && old >= kKeptKeys) {
    bool held = false;
    if (auto it = g_registered.find(old); it != g_registered.end()) {
      for (const SlotRef& r : it->second) {
        auto* other = at<DescriptorPool>(r.pool);
        if (!other) continue;
        auto s = other->textures.find(r.slot);
        if (s != other->textures.end() && s->second == old) held = true;
      }
    }
    if (!held) release_kept(old);
  }

  // A view with every field zero, including no view at all, stores nothing; read_view packs the
  // default swizzle as 0x05040302, so any view whose swizzle getter succeeds is stored.
  bool any = v.base_level || v.level_count || v.base_layer || v.layer_count || v.swizzle || v.format;
  if (any)
    pool->views[slot] = v;
  else
    pool->views.erase(slot);
}

// Serves both texture and sampler pools: x0 the pool, x1 its memory pool, x2 the offset, x3 the
// size cut to 32 bits; an object already at the address is deferred. Returns 1.
void PoolInitialize(CPU& cpu) {
  u64 address = cpu.x[0], memory_pool = cpu.x[1], offset = cpu.x[2];
  u32 size = u32(cpu.x[3]);
  std::unique_lock<ObjectsLock> hold(objects_lock());
  std::unique_ptr<Object>& slot = objects()[address];
  if (slot) defer_object(std::move(slot));
  auto pool = std::make_unique<DescriptorPool>();
  pool->memory_pool = memory_pool;
  pool->offset = offset;
  pool->size = size;
  slot = std::move(pool);
  cpu.x[0] = 1;
}

template <class Field>
void pool_getter(CPU& cpu, Field field) {
  // An address with no descriptor pool gives 0.
  DescriptorPool* p = get<DescriptorPool>(cpu.x[0]);
  cpu.x[0] = p ? u64(field(*p)) : 0;
}

void memory_pool_of(CPU& cpu) { pool_getter(cpu, [](const DescriptorPool& p) { return p.memory_pool; }); }
void offset_of(CPU& cpu) { pool_getter(cpu, [](const DescriptorPool& p) { return p.offset; }); }
void size_of(CPU& cpu) { pool_getter(cpu, [](const DescriptorPool& p) { return p.size; }); }
void finalize(CPU& cpu) { destroy(cpu.x[0]); }

// Only the sampler slot's low 12 bits survive the 32-bit packing.
void GetTextureHandle(CPU& cpu) {
  // The texture id fills the low 20 bits and the sampler id the bits above: texture 0x123 with
  // sampler 0x45 gives 0x04500123.
  cpu.x[0] = u64((u32(cpu.x[1]) & 0xFFFFF) | (u32(cpu.x[2]) << 20));
}
// Texel fetch and image handles are the texture id alone, cut to 20 bits.
void GetTexelFetchHandle(CPU& cpu) { cpu.x[0] = cpu.x[1] & 0xFFFFF; }
void GetImageHandle(CPU& cpu) { cpu.x[0] = cpu.x[1] & 0xFFFFF; }

HleRegistrar g_texture_init("nvnTexturePoolInitialize", entry_point<PoolInitialize, Touches::host>);
HleRegistrar g_sampler_init("nvnSamplerPoolInitialize", entry_point<PoolInitialize, Touches::host>);
HleRegistrar g_texture_finalize("nvnTexturePoolFinalize", entry_point<finalize, Touches::host>);
HleRegistrar g_sampler_finalize("nvnSamplerPoolFinalize", entry_point<finalize, Touches::host>);
HleRegistrar g_texture_memory("nvnTexturePoolGetMemoryPool", entry_point<memory_pool_of, Touches::host>);
HleRegistrar g_sampler_memory("nvnSamplerPoolGetMemoryPool", entry_point<memory_pool_of, Touches::host>);
HleRegistrar g_texture_offset("nvnTexturePoolGetMemoryOffset", entry_point<offset_of, Touches::host>);
HleRegistrar g_sampler_offset("nvnSamplerPoolGetMemoryOffset", entry_point<offset_of, Touches::host>);
HleRegistrar g_texture_size("nvnTexturePoolGetSize", entry_point<size_of, Touches::host>);
HleRegistrar g_sampler_size("nvnSamplerPoolGetSize", entry_point<size_of, Touches::host>);
HleRegistrar g_register_texture("nvnTexturePoolRegisterTexture", entry_point<TexturePoolRegister, Touches::host>);
HleRegistrar g_register_image("nvnTexturePoolRegisterImage", entry_point<TexturePoolRegister, Touches::host>);
HleRegistrar g_texture_handle("nvnDeviceGetTextureHandle", entry_point<GetTextureHandle, Touches::host>);
HleRegistrar g_fetch_handle("nvnDeviceGetTexelFetchHandle", entry_point<GetTexelFetchHandle, Touches::host>);
HleRegistrar g_image_handle("nvnDeviceGetImageHandle", entry_point<GetImageHandle, Touches::host>);

}  // namespace

// Reads a guest view through its getters into scratch memory; each result counts only when bit 0
// of the getter's return is set, and a null view gives all zeros.
ViewInfo read_view(CPU& cpu, u64 view) {
  ViewInfo v;
  if (!view) return v;
  u32* out = static_cast<u32*>(scratch(cpu, 16));
  u64 a = reinterpret_cast<u64>(out);
  out[0] = out[1] = 0;
  if (guest_call(cpu, real_proc(cpu, "nvnTextureViewGetLevels"), {view, a, a + 4}) & 1) {
    v.base_level = out[0];
    v.level_count = out[1];
  }
  out[0] = out[1] = 0;
  if (guest_call(cpu, real_proc(cpu, "nvnTextureViewGetLayers"), {view, a, a + 4}) & 1) {
    v.base_layer = out[0];
    v.layer_count = out[1];
  }
  // The swizzle outputs start at the default components; each result is clamped to 5 and packed
  // one byte per component, starting from the low byte.
  out[0] = 2, out[1] = 3, out[2] = 4, out[3] = 5;
  if (guest_call(cpu, real_proc(cpu, "nvnTextureViewGetSwizzle"), {view, a, a + 4, a + 8, a + 12}) & 1)
    v.swizzle = std::min<u32>(out[0], 5) | std::min<u32>(out[1], 5) << 8 | std::min<u32>(out[2], 5) << 16 |
                std::min<u32>(out[3], 5) << 24;
  out[0] = 0;
  if (guest_call(cpu, real_proc(cpu, "nvnTextureViewGetFormat"), {view, a}) & 1) v.format = out[0];
  return v;
}

// With keeping on, moves the texture to a fresh kept key if any listed slot still shows it, points
// those slots at the key and returns it, or returns 0 when nothing is kept. Either way the
// address's registrations are dropped and its pool-set entries pass to the key.
u64 keep_for_slots(u64 texture) {
  if (!keeping()) return 0;
  u64 key = 0;
  auto listed = g_registered.find(texture);
  if (listed != g_registered.end()) {
    std::vector<SlotRef> refs = listed->second;
    for (const SlotRef& r : refs) {
      auto* pool = at<DescriptorPool>(r.pool);
      if (!pool) continue;
      auto s = pool->textures.find(r.slot);
      if (s == pool->textures.end() || s->second != texture) continue;
      if (!key) {
        // An address whose object is no texture is not kept.
        if (!at<Texture>(texture)) break;
        key = ++g_next_kept | kKeptKeys;
        if (g_next_kept % 2000 == 0)
          log("nvn: %llu textures kept for their pool slots, %llu released", (ull)g_next_kept, (ull)g_released_kept);
        auto it = objects().find(texture);
        objects()[key] = std::move(it->second);
        objects().erase(texture);
      }
      s->second = key;
      std::vector<SlotRef>& kept_refs = g_registered[key];
      kept_refs.push_back(r);
      // Only the key's first slot queues it, with the time it was kept.
      if (kept_refs.size() == 1) g_kept_order.push_back({key, plat::monotonic_ns()});
    }
  }
  g_registered.erase(texture);
  for (auto& [pool, set] : pool_textures()) {
    if (!set.erase(texture)) continue;
    if (key) set.insert(key);
  }
  return key;
}

// Releases at most 8 kept textures per call, from the oldest, stopping at the first one not yet
// due; an entry whose object is already gone is only dequeued.
void release_due_kept() {
  u64 now = plat::monotonic_ns();
  for (int i = 0; i < 8 && !g_kept_order.empty(); ++i) {
    Timed front = g_kept_order.front();
    Texture* t = at<Texture>(front.key);
    if (t) {
      u64 used = t->last_use.load(std::memory_order_acquire);
      // A kept texture never used since is due 250 ms after it was kept; otherwise it is due 2 s
      // after the later of its last use and that time, so one kept at 0 and used at 1.5 s is due
      // at 3.5 s.
      bool due = used == 0 ? now >= front.ns + 250000000 : now >= std::max(used, front.ns) + kTwoSeconds;
      if (!due) break;
    }
    g_kept_order.pop_front();
    if (t) release_kept(front.key);
  }
}

// Gives each snapshot of this texture the texture's image when the source is a target 8 or 9
// texture with an image and the snapshot has none, then forgets the snapshot list. Afterwards it
// drops up to 8 handed images whose time is up.
void hand_image_to_snapshots(u64 texture) {
  u64 now = plat::monotonic_ns();
  if (auto it = g_snapshots_of.find(texture); it != g_snapshots_of.end()) {
    Texture* source = at<Texture>(texture);
    for (u64 key : it->second) {
      Texture* snap = at<Texture>(key);
      if (!snap || !source || (source->target != 8 && source->target != 9)) continue;
      std::shared_ptr<GpuImage> image = source->image.load();
      if (!image || snap->image.load()) continue;
      snap->image.store(std::move(image));
      g_snapshot_images.push_back({key, now});
    }
    g_snapshots_of.erase(it);
  }
  for (int i = 0; i < 8 && !g_snapshot_images.empty(); ++i) {
    Timed front = g_snapshot_images.front();
    Texture* snap = at<Texture>(front.key);
    // A snapshot's image is dropped 2 s after the later of its last use and its handing; the walk
    // stops at the first one still in use, keeping handing order.
    if (snap && now < std::max(snap->last_use.load(std::memory_order_acquire), front.ns) + kTwoSeconds) break;
    g_snapshot_images.pop_front();
    if (snap) snap->image.store(nullptr);
  }
}

// Reads the release count under the shared objects lock.
u64 released_kept() {
  std::shared_lock<ObjectsLock> hold(objects_lock());
  return g_released_kept;
}

}  // namespace nx::nvn
