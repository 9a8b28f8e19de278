// The NVN texture entry points: initialise and finalise with their replacement order,
// getters, texel writes and the developer traces around texture creation.
#include "nvn/front/nvn_texture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "game/uw_target.h"
#include "nvn/device/nvn_vk.h"
#include "nvn/front/frame_counter.h"
#include "nvn/front/guest_array.h"
#include "nvn/front/nvn_entry_point.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_pool_textures.h"
#include "nvn/front/nvn_texture_layout.h"
#include "nvn/front/nvn_texture_pool.h"
#include "nvn/front/nvn_trace.h"
#include "platform/os/plat.h"
#include "runtime/backtrace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/log.h"

namespace nx::nvn {
namespace {

using ull = unsigned long long;

// Parses the variable as a decimal number; an unset variable, or text strtoull cannot read, gives
// 0.
u64 env_number(const char* name) {
  std::optional<std::string> v = plat::env(name);
  return v ? std::strtoull(v->c_str(), nullptr, 10) : 0;
}

// Read from the environment once, on first call; later changes to NX_REINIT_WAITS_REPLAY are not
// seen.
bool reinit_waits_replay() {
  static const bool on = plat::env_flag("NX_REINIT_WAITS_REPLAY");
  return on;
}

// Holds the GPU lock when initialise and finalise must wait for a replay in progress.
std::unique_lock<std::recursive_mutex> replay_wait() {
  // An empty unique_lock owns nothing, so with the flag off callers hold no lock; otherwise the
  // GPU lock stays held until the returned object leaves scope at the end of initialise or
  // finalise.
  if (!reinit_waits_replay()) return {};
  return std::unique_lock<std::recursive_mutex>(gpu_lock());
}

// One traced square texture of format 50 between its initialise and finalise: life is a running
// number from 1, and pool, offset and size give the byte range compared for overlaps.
struct ShadowLife {
  u64 life, pool, offset, size;
  u32 width, height;
};
// Guards g_shadow_map_lives and g_shadow_next_life, which trace_created and trace_finalized both
// change.
std::mutex g_shadow_lock;
std::map<u64, ShadowLife> g_shadow_map_lives;
u64 g_shadow_next_life = 0;

// Names the loaded module holding lr and sets offset to lr minus its base; an address in no module
// gives the text unknown with offset set to the address itself.
std::string caller_text(u64 lr, u64& offset) {
  if (const LoadedModule* m = module_at(lr)) {
    offset = lr - m->base;
    return m->info->name;
  }
  offset = lr;
  return "unknown";
}

// Logs developer traces for a freshly described texture; each trace is switched on by its own
// environment variable, read once, and writes nothing when off.
void trace_created(CPU& cpu, u64 address, const Texture& t) {
  static const bool uw = [] {
    std::optional<std::string> v = plat::env("NX_UW_TRACE");
    return v && *v == "1";
  }();
  static std::mutex lock;
  // Each distinct size, format, flags and widened combination of a target-1 texture of at least
  // 640x360 is logged once; the key text is at most 95 characters, as snprintf cuts anything
  // longer.
  if (uw && t.target == 1 && t.width >= 640 && t.height >= 360) {
    static std::set<std::string> seen_uw_targets;
    char key[96];
    std::snprintf(key, sizeof key, "%ux%u/f%x/flags%x/uw%u", t.width, t.height, t.format, t.flags, t.widened);
    std::lock_guard<std::mutex> hold(lock);
    if (seen_uw_targets.insert(key).second) log("nvn: UW trace: target init %s", key);
  }
  if (g_trace || trace_textures())
    log("nvn: texture %llx: memory %llx target %u format %#x %ux%ux%u levels %u samples %u flags %x size %llx "
        "block height %u swizzle %u%u%u%u",
        (ull)address, (ull)t.data, t.target, t.format, t.width, t.height, t.depth, t.levels, t.samples, t.flags,
        (ull)t.storage_size, t.block_height, t.swizzle[0], t.swizzle[1], t.swizzle[2], t.swizzle[3]);

  static const std::optional<u64> resolution_frame = [] {
    return plat::env_flag("NX_TRACE_RESOLUTION") ? std::optional<u64>(env_number("NX_TRACE_RESOLUTION")) : std::nullopt;
  }();
  // Traces textures of at least 1280x720 from the present count given in NX_TRACE_RESOLUTION on;
  // x30 is the guest's link register, so the caller named is the code that called initialise.
  if (resolution_frame && g_frame.load() >= *resolution_frame && t.width >= 1280 && t.height >= 720) {
    static std::set<std::tuple<u64, u32, u32, u32, u32, u64>> resolution_textures;
    u64 lr = cpu.x[30];
    bool fresh;
    {
      std::lock_guard<std::mutex> hold(lock);
      // At most 128 distinct caller, shape and address tuples are kept; past that nothing more is
      // logged, and a repeated tuple is logged only the first time.
      fresh = resolution_textures.size() < 128 &&
              resolution_textures.insert({lr, t.target, t.format, t.width, t.height, address}).second;
    }
    if (fresh) {
      u64 offset;
      std::string module = caller_text(lr, offset);
      MemoryPool* pool = get<MemoryPool>(t.pool);
      log("resolution texture: frame %llu caller %s+%llx texture %llx target %u format %#x %ux%u levels %u flags %#x "
          "size %llu",
          (ull)g_frame.load(), module.c_str(), (ull)offset, (ull)address, t.target, t.format, t.width, t.height,
          t.levels, t.flags, (ull)t.storage_size);
      log("resolution allocation: texture %llx pool %llx offset %llx pool_size %llu storage_size %llu", (ull)address,
          (ull)t.pool, (ull)t.offset, (ull)(pool ? pool->size : 0), (ull)t.storage_size);
      log("resolution stack: texture %llx caller %s+%llx", (ull)address, module.c_str(), (ull)offset);
      backtrace(cpu);
    }
  }

  static const bool shadow = plat::env_flag("NX_TRACE_SHADOW_MAP_LIFETIME");
  // Tracks square textures of format 50 and at least 1360 texels a side; once 1024 are live, new
  // ones are not tracked.
  if (shadow && t.format == 50 && t.width == t.height && t.width >= 1360) {
    std::lock_guard<std::mutex> hold(g_shadow_lock);
    if (g_shadow_map_lives.size() >= 1024) return;
    // The life number is taken before the overlap scan, so every overlap logged names the new
    // life.
    ShadowLife life{++g_shadow_next_life, t.pool, t.offset, t.storage_size, t.width, t.height};
    u64 frame = g_frame.load();
    for (const auto& [other, o] : g_shadow_map_lives) {
      // The entry for the same address, from an earlier initialise that was not finalised, is not
      // compared with itself.
      if (other == address || o.pool != life.pool) continue;
      // Two ranges in the same pool overlap when the larger start is below the smaller end:
      // 0..0x1000 and 0x800..0x1800 give 0x800..0x1000, while ranges that only touch give lo equal
      // to hi and are skipped.
      u64 lo = std::max(o.offset, life.offset), hi = std::min(o.offset + o.size, life.offset + life.size);
      if (lo >= hi) continue;
      log("shadow-map-overlap frame %llu new life %llu texture %llx offset %llx size %llx %ux%u with live life %llu "
          "texture %llx offset %llx size %llx %ux%u overlap %llx..%llx",
          (ull)frame, (ull)life.life, (ull)address, (ull)life.offset, (ull)life.size, life.width, life.height,
          (ull)o.life, (ull)other, (ull)o.offset, (ull)o.size, o.width, o.height, (ull)lo, (ull)hi);
    }
    // Re-initialising the same address overwrites its entry, so the old life is never logged as
    // finalised.
    g_shadow_map_lives[address] = life;
    u64 offset;
    std::string module = caller_text(cpu.x[30], offset);
    log("shadow-map-life init frame %llu life %llu texture %llx guest-memory %llx pool %llx offset %llx end %llx "
        "size %llx format %#x %ux%u flags %#x caller %s+%llx",
        (ull)frame, (ull)life.life, (ull)address, (ull)t.data, (ull)t.pool, (ull)t.offset,
        (ull)(t.offset + t.storage_size), (ull)t.storage_size, t.format, t.width, t.height, t.flags, module.c_str(),
        (ull)offset);
  }
}

void trace_finalized(u64 address) {
  if (plat::env_flag("NX_TRACE_SHADOW_MAP_LIFETIME")) {
    std::lock_guard<std::mutex> hold(g_shadow_lock);
    auto it = g_shadow_map_lives.find(address);
    // Only textures trace_created recorded are logged and dropped; the texture object may already
    // be gone, in which case its memory and format log as 0.
    if (it != g_shadow_map_lives.end()) {
      const ShadowLife& l = it->second;
      Texture* t = get<Texture>(address);
      log("shadow-map-life finalize frame %llu life %llu texture %llx guest-memory %llx pool %llx offset %llx end %llx "
          "size %llx format %#x %ux%u",
          (ull)g_frame.load(), (ull)l.life, (ull)address, (ull)(t ? t->data : nullptr), (ull)l.pool, (ull)l.offset,
          (ull)(l.offset + l.size), (ull)l.size, t ? t->format : 0, l.width, l.height);
      g_shadow_map_lives.erase(it);
    }
  }
  if (trace_textures()) log("nvn: texture %llx finalized", (ull)address);
}

// Picks the block height in GOBs from the format's block rows: n is three times the row count, so
// 720 rows of a 1-row-block format give n = 2160 and 16, while 8 rows give n = 24 and 1.
u32 block_height_of(u32 format, u32 height) {
  u32 bw, bh, bpb;
  format_block(format, bw, bh, bpb);
  u64 n = 3 * ((u64(height) + bh - 1) / bh);
  return n < 33 ? 1 : n < 65 ? 2 : n < 129 ? 4 : n < 257 ? 8 : 16;
}

// Reads the builder into t, in the driver-call order the guest's own code uses.
void describe(CPU& cpu, u64 builder, Texture& t, u64 address, bool race_old) {
  // Each getter is the guest's own builder function run on the guest CPU; the 32-bit values are
  // cut from the returned x0.
  auto get32 = [&](const char* name) { return u32(guest_call(cpu, real_proc(cpu, name), {builder})); };
  t.target = get32("nvnTextureBuilderGetTarget");
  t.format = get32("nvnTextureBuilderGetFormat");
  t.flags = get32("nvnTextureBuilderGetFlags");
  t.levels = get32("nvnTextureBuilderGetLevels");
  t.samples = get32("nvnTextureBuilderGetSamples");
  t.width = get32("nvnTextureBuilderGetWidth");
  t.height = get32("nvnTextureBuilderGetHeight");
  // uw_is_target is given t with target through height filled, and depth, stride and the later
  // fields still at their earlier values.
  t.widened = uw_is_target(t);
  t.depth = get32("nvnTextureBuilderGetDepth");
  t.stride = get32("nvnTextureBuilderGetStride");
  t.depth_stencil_mode = get32("nvnTextureBuilderGetDepthStencilMode");
  t.pool = guest_call(cpu, real_proc(cpu, "nvnTextureBuilderGetMemoryPool"), {builder});
  t.offset = guest_call(cpu, real_proc(cpu, "nvnTextureBuilderGetMemoryOffset"), {builder});
  // texture_storage_size computes the size from the builder again with its own getter calls; it
  // does not use the fields read here.
  t.storage_size = texture_storage_size(cpu, builder);
  // In the texture_race_old path the texture is already in objects() at this address, so it joins
  // its memory pool's set here under the objects lock; the other path adds it when the new object
  // is swapped in.
  if (race_old) {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    pool_textures()[t.pool].insert(address);
  }

  u64 layout = guest_call(cpu, real_proc(cpu, "nvnTextureBuilderGetPackagedTextureLayout"), {builder});
  // A layout pointer whose word is not guest memory counts as no layout.
  if (layout >= 0x4000000000 && layout < 0x6b00000000) {
    if (guest_array("TextureInitialize packaged layout", layout, 1, 8))
      std::memcpy(&layout, reinterpret_cast<void*>(layout), 8);
    else
      layout = 0;
  }
  // A texture with a packaged layout gets a block height from its format and height; without one,
  // block_height keeps its earlier value.
  if (layout) t.block_height = block_height_of(t.format, t.height);

  // The swizzle getter writes through four guest pointers into scratch memory, prefilled with the
  // default components so that any it leaves alone keep them; each result is clamped to 5.
  u32* values = static_cast<u32*>(scratch(cpu, 16));
  const u32 defaults[4] = {2, 3, 4, 5};
  std::memcpy(values, defaults, 16);
  u64 v = reinterpret_cast<u64>(values);
  guest_call(cpu, real_proc(cpu, "nvnTextureBuilderGetSwizzle"), {builder, v, v + 4, v + 8, v + 12});
  for (int i = 0; i < 4; ++i) t.swizzle[i] = u8(std::min<u32>(values[i], 5));

  // held stays 0 when t.pool names no memory pool, so held_bytes then gives 0 and no texel is read
  // from data.
  t.held = 0;
  if (MemoryPool* pool = get<MemoryPool>(t.pool)) {
    // Only what the pool holds is ever read: a texture at or past its end has no data.
    t.data = pool_span(*pool, t.offset, t.held);
    // A pool with no GPU address gives the texture none either.
    t.gpu = pool->gpu ? pool->gpu + t.offset : 0;
    if (t.storage_size > t.held) {
      static std::atomic<u64> past{0};
      // The counter counts every texture that runs past its pool, but only the first 20 and every
      // 1000th after are logged.
      const u64 n = past.fetch_add(1, std::memory_order_relaxed) + 1;
      if (n <= 20 || n % 1000 == 0)
        log("nvn: texture %llx: %llu bytes at offset %llx run past its pool of %llu: %llu read, the rest as zeros "
            "(%llu textures)",
            (ull)address, (ull)t.storage_size, (ull)t.offset, (ull)pool->size, (ull)t.held, (ull)n);
    }
  }
}

// Guest arguments: x0 the texture, x1 its builder; both paths return 1 in x0.
void TextureInitialize(CPU& cpu) {
  u64 address = cpu.x[0], builder = cpu.x[1];
  auto waited = replay_wait();
  // The texture_race_old path builds the texture in place at its address; the default path builds
  // a complete new object first and swaps it in under the lock, so the object in objects() is
  // fully described when it appears there.
  if (texture_race_old()) {
    Texture* t;
    {
      std::unique_lock<ObjectsLock> hold(objects_lock());
      // Slots still showing the old texture keep it under a kept key before make puts a texture at
      // this address.
      keep_for_slots(address);
      hand_image_to_snapshots(address);
    }
    t = &make<Texture>(address);
    describe(cpu, builder, *t, address, true);
    trace_created(cpu, address, *t);
    cpu.x[0] = 1;
    return;
  }
  // describe makes guest calls, so it runs before the objects lock is taken.
  auto fresh = std::make_unique<Texture>();
  describe(cpu, builder, *fresh, address, false);
  trace_created(cpu, address, *fresh);
  {
    std::unique_lock<ObjectsLock> hold(objects_lock());
    // keep_for_slots may move the old object to a kept key, leaving the slot below empty;
    // hand_image_to_snapshots then finds no texture at this address and hands no image.
    note_replaced(address);
    keep_for_slots(address);
    hand_image_to_snapshots(address);
    pool_textures()[fresh->pool].insert(address);
    std::unique_ptr<Object>& slot = objects()[address];
    // An old object still in the slot goes to defer_object instead of being destroyed here.
    if (slot) defer_object(std::move(slot));
    slot = std::move(fresh);
  }
  cpu.x[0] = 1;
}

// Guest argument: x0 the texture. The address leaves every memory pool's set whether or not the
// texture is kept.
void TextureFinalize(CPU& cpu) {
  u64 address = cpu.x[0];
  auto waited = replay_wait();
  // The shadow trace runs before the lock is taken, while the texture is still at this address.
  trace_finalized(address);
  std::unique_lock<ObjectsLock> hold(objects_lock());
  note_replaced(address);
  // Images are handed to snapshots first, while the texture is still at its address, since
  // keep_for_slots below may move it to a kept key.
  hand_image_to_snapshots(address);
  u64 kept = keep_for_slots(address);
  for (auto& [pool, set] : pool_textures()) set.erase(address);
  // Each finalize also releases kept textures whose time is up.
  release_due_kept();
  // A kept texture now lives under its key and stays there until its slots let go of it or its
  // time runs out.
  if (kept) return;
  if (texture_race_old()) {
    // The objects lock is released before destroy is called.
    hold.unlock();
    destroy(address);
    return;
  }
  auto it = objects().find(address);
  // Finalising an address with no object does nothing.
  if (it == objects().end()) return;
  defer_object(std::move(it->second));
  objects().erase(it);
}

template <class Field>
void getter(CPU& cpu, Field field) {
  // An address holding no texture gives 0.
  Texture* t = get<Texture>(cpu.x[0]);
  cpu.x[0] = t ? u64(field(*t)) : 0;
}

// Registers one guest getter per field; each returns the field from the host record.
#define TEXTURE_GETTER(name, expr) \
  HleRegistrar GUEST_GETTER_##name("nvnTexture" #name, entry_point<+[](CPU& cpu) { getter(cpu, [](const Texture& t) { return expr; }); }, Touches::host>)

TEXTURE_GETTER(GetWidth, t.width);
TEXTURE_GETTER(GetHeight, t.height);
TEXTURE_GETTER(GetDepth, t.depth);
TEXTURE_GETTER(GetFormat, t.format);
TEXTURE_GETTER(GetTarget, t.target);
TEXTURE_GETTER(GetLevels, t.levels);
TEXTURE_GETTER(GetSamples, t.samples);
TEXTURE_GETTER(GetFlags, t.flags);
TEXTURE_GETTER(GetStride, t.stride);
TEXTURE_GETTER(GetMemoryPool, t.pool);
TEXTURE_GETTER(GetMemoryOffset, t.offset);
TEXTURE_GETTER(GetStorageSize, t.storage_size);
TEXTURE_GETTER(GetDepthStencilMode, t.depth_stencil_mode);

HleRegistrar g_initialize("nvnTextureInitialize", entry_point<TextureInitialize, Touches::guest>);
HleRegistrar g_finalize("nvnTextureFinalize", entry_point<TextureFinalize, Touches::host>);
// The plain write passes zero strides; the strided one passes the guest's x4 and x5.
HleRegistrar g_write("nvnTextureWriteTexels", entry_point<+[](CPU& cpu) { write_texels(cpu, 0, 0); }, Touches::guest>);
HleRegistrar g_write_strided("nvnTextureWriteTexelsStrided", entry_point<+[](CPU& cpu) { write_texels(cpu, cpu.x[4], cpu.x[5]); }, Touches::guest>);
// Flushing texels does nothing here.
HleRegistrar g_flush("nvnTextureFlushTexels", entry_point<+[](CPU&) {}, Touches::host>);

}  // namespace

// Maps each memory pool's address to the addresses of textures placed in it; the changes in these
// files are made with the objects lock held.
std::map<u64, std::set<u64>>& pool_textures() {
  static std::map<u64, std::set<u64>> map;
  return map;
}

bool trace_textures() {
  // Read once: unset, the trace is off; set, it turns on from the present count given, and text
  // that is no number counts as 0.
  static const std::optional<u64> from = [] {
    return plat::env_flag("NX_TRACE_TEXTURES") ? std::optional<u64>(env_number("NX_TRACE_TEXTURES")) : std::nullopt;
  }();
  return from && g_frame.load(std::memory_order_relaxed) >= *from;
}

}  // namespace nx::nvn
