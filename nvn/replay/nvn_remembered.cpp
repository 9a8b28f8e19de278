#include "nvn/replay/nvn_remembered.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "nvn/front/nvn_incarnation.h"
#include "nvn/front/nvn_objects.h"
#include "nvn/front/nvn_program.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_object_changes.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_same_bytes.h"
#include "nvn/replay/nvn_ultrawide_draw.h"
#include "nvn/resources/spirv_passes.h"
#include "platform/os/plat.h"

namespace nx::nvn::replay {

u64 g_remembered = 0;
u64 g_remembered_made = 0;
u64 g_remembered_sets = 0;

namespace {

// Only the submit job replays, under the GPU lock: nothing here is synchronised.
std::unordered_map<u64, RememberedDraw> g_draws;
// Past this many the table starts again: inputs that never repeat must not pile up.
constexpr size_t kMostDraws = 1 << 15;
constexpr size_t kMostHandleSets = 1 << 10;
constexpr u32 kHandleSlots = 2 * kMostHandleSets;

// The inputs of the draw being recorded, as remembered_find read them.
constexpr u32 kKeyWords = RememberedDraw::kKeyWords;
u64 g_probe[kKeyWords] = {};
bool g_probe_read = false;  // g_probe holds a draw's inputs
u64 g_probe_hash = 0;
bool g_probe_hashed = false;
// Given anew whenever the table starts again: a draw's `next` stands only under its own.
u64 g_table = 1;
std::vector<u64> g_handles;

u64 mix(u64 h, u64 w) {
  h ^= w + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdull;
}

u64 hash_words(const u64* words, size_t n) {
  u64 h = n;
  for (size_t i = 0; i < n; ++i) h = mix(h, words[i]);
  return h ^ (h >> 29);
}
u64 hash_words(const std::vector<u64>& words) { return hash_words(words.data(), words.size()); }

inline bool same_key(const u64* a, const u64* b) { return same_bytes<kKeyWords * sizeof(u64)>(a, b); }

void append(std::vector<u8>& out, const void* data, size_t size) {
  const u8* p = static_cast<const u8*>(data);
  out.insert(out.end(), p, p + size);
}

// One run of bytes of a draw's inputs, where the state holds it.
struct Span {
  const void* data;
  size_t size;
};

// Byte runs named by a number that stands for their contents: draws mostly repeat the
// state of the draw before, so the last run is compared in place and only a change is
// copied and looked up. Numbers are never given twice, even after the table starts again.
struct Interned {
  std::vector<u8> last;
  u64 last_id = 0;
  std::unordered_map<u64, std::vector<std::pair<std::vector<u8>, u64>>> by_hash;
  size_t count = 0;
  static inline u64 next_id = 1;

  bool same_as_last(std::initializer_list<Span> parts) const {
    size_t at = 0;
    for (const Span& p : parts) {
      if (!p.size) continue;
      if (at + p.size > last.size() || std::memcmp(last.data() + at, p.data, p.size) != 0) return false;
      at += p.size;
    }
    return at == last.size();
  }

  u64 id_of(std::initializer_list<Span> parts) {
    if (last_id && same_as_last(parts)) return last_id;
    std::vector<u8> bytes;
    for (const Span& p : parts)
      if (p.size) append(bytes, p.data, p.size);
    u64 h = bytes.size();
    size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
      u64 w;
      std::memcpy(&w, bytes.data() + at, 8);
      h = mix(h, w);
    }
    for (; at < bytes.size(); ++at) h = mix(h, bytes[at]);
    if (count >= (1u << 14)) {
      by_hash.clear();
      count = 0;
    }
    auto& bucket = by_hash[h];
    u64 id = 0;
    for (const auto& [b, i] : bucket)
      if (b == bytes) id = i;
    if (!id) {
      id = next_id++;
      bucket.emplace_back(bytes, id);
      ++count;
    }
    last = std::move(bytes);
    last_id = id;
    return id;
  }
};
Interned g_pipeline_state, g_targets;

// The draw found (or remembered anew) for g_probe, whose key equals it; null when none.
// Entries stay where they are until the table starts again.
RememberedDraw* g_last_draw = nullptr;
u64 g_marks_read = ~0ull;  // g_pipeline_marks when the state's id was read

// Reads the draw's inputs into g_probe; false when they equal what it holds already (the
// previous draw's), so its hash and its draw stand.
bool read_inputs(u32 mode, const Targets& targets) {
  const State& s = g_state;
  u64 state = g_pipeline_state.last_id;
  if (!state || g_marks_read != g_pipeline_marks) {
    // The pipeline state, blend to polygon, as one run of bytes, then the rest of it.
    constexpr size_t from = offsetof(State, blend), to = offsetof(State, polygon) + sizeof(PolygonInfo);
    static_assert(to > from);
    const u8 small[2] = {s.depth_clamp, s.alpha_to_coverage};
    const u32 counts[2] = {u32(s.attribs.size()), u32(s.streams.size())};
    state = g_pipeline_state.id_of({{reinterpret_cast<const u8*>(&s) + from, to - from},
                                    {small, sizeof small},
                                    {counts, sizeof counts},
                                    {s.attribs.data(), s.attribs.size() * sizeof(VertexAttrib)},
                                    {s.streams.data(), s.streams.size() * sizeof(VertexStream)}});
    g_marks_read = g_pipeline_marks;
  }
  // Mostly the previous draw's targets: compared in place first.
  const bool same_targets = g_targets.last_id && g_targets.last.size() == sizeof targets &&
                            same_bytes<sizeof targets>(g_targets.last.data(), &targets);
  const u64 bound = same_targets ? g_targets.last_id : g_targets.id_of({{&targets, sizeof targets}});
  const u64 words[kKeyWords] = {s.program, mode, state, bound, s.texture_pool, s.sampler_pool};
  if (g_probe_read && same_key(words, g_probe)) return false;
  std::memcpy(g_probe, words, sizeof g_probe);
  g_probe_read = true;
  g_probe_hashed = false;
  g_last_draw = nullptr;
  return true;
}

// Hashed only when the table is asked: a draw found through the one before is not.
u64 probe_hash() {
  if (!g_probe_hashed) {
    g_probe_hash = hash_words(g_probe, kKeyWords);
    g_probe_hashed = true;
  }
  return g_probe_hash;
}

}  // namespace

bool remembered_draws_on() {
  static const bool on = plat::env("NX_REMEMBER_DRAWS").value_or("1")[0] != '0';
  return on;
}

RememberedDraw* remembered_find(u32 mode, const Targets& targets) {
  RememberedDraw* const previous = g_last_draw;
  RememberedDraw* d = previous;
  if (read_inputs(mode, targets) || !d) {
    // Draws come in the same order frame after frame: the one that followed the previous
    // draw last time is tried before the table.
    if (previous && previous->next_table == g_table && same_key(previous->next->key, g_probe)) {
      d = previous->next;
    } else {
      auto it = g_draws.find(probe_hash());
      if (it == g_draws.end() || !same_key(it->second.key, g_probe)) return nullptr;
      d = &it->second;
      if (previous) {
        previous->next = d;
        previous->next_table = g_table;
      }
    }
    g_last_draw = d;
  }
  if (d->changes != objects_changes() || d->mark != t_replay_mark) return nullptr;
  return d;
}

namespace {

[[gnu::always_inline]] inline bool same_handles(const RememberedDraw::Resolutions& r, const std::vector<u64>& handles) {
  const size_t n = handles.size();
  if (r.handles.size() != n) return false;
  const u64* have = n <= RememberedDraw::kFewHandles ? r.few : r.handles.data();
  for (size_t i = 0; i < n; ++i)
    if (have[i] != handles[i]) return false;
  return true;
}

// The draw takes `index` now: it follows the resolutions taken last.
void took(RememberedDraw& d, u32 index) {
  if (d.last) d.by_handles[d.last - 1].next = index + 1;
  d.last = index + 1;
}

}  // namespace

bool remembered_textures(RememberedDraw& d, u32& flags) {
  const TextureList& t = d.textures;
  d.current = nullptr;
  binding_handles(t, d.handle_words, g_handles);
  if (d.slots.empty()) return false;
  RememberedDraw::Resolutions* found = nullptr;
  if (d.last) {
    const RememberedDraw::Resolutions& last = d.by_handles[d.last - 1];
    if (last.next && same_handles(d.by_handles[last.next - 1], g_handles))
      found = &d.by_handles[last.next - 1];
    else if (same_handles(last, g_handles))
      found = &d.by_handles[d.last - 1];
  }
  if (!found) {
    const u64 h = hash_words(g_handles);
    for (u32 i = 0, s = u32(h) & (kHandleSlots - 1); i < kHandleSlots; ++i, s = (s + 1) & (kHandleSlots - 1)) {
      const u32 at = d.slots[s];
      if (!at) break;
      const RememberedDraw::Resolutions& r = d.by_handles[at - 1];
      if (r.hash == h && same_handles(r, g_handles)) {
        found = &d.by_handles[at - 1];
        break;
      }
    }
  }
  if (!found) return false;
  took(d, u32(found - d.by_handles.data()));
  flags = d.collect_flags;
  // The handles read now are the resolutions' own.
  found->views.resize(t.size());
  gather_textures_resolved(t, d.textures_id, g_handles, found->resolved, found->views.data(), flags);
  g_view_memos = found->views.data();
  d.current = found;
  return true;
}

const PipelineKey* remembered_pipeline(const RememberedDraw& d, VkPipeline& pipeline) {
  // uw_keys_plain() stands for the process: a pipeline is kept only under it.
  if (!d.pipeline || d.pipeline_changes != g_pipeline_changes ||
      d.placeholder != pass_placeholder_color() || !same_bytes<sizeof d.images>(d.images, pass_images()) ||
      d.int_generations[0] != int_texture_generation(d.vs) || d.int_generations[1] != int_texture_generation(d.fs))
    return nullptr;
  pipeline = d.pipeline;
  return &d.pipeline_key;
}

RememberedDraw& remember_lookups(const std::vector<const ShaderInfo*>* stages, const ShaderInfo* vs,
                                 const ShaderInfo* fs, const ProgramLayout& layout) {
  if (g_draws.size() >= kMostDraws) {
    g_draws.clear();
    ++g_table;
  }
  RememberedDraw& d = g_draws[probe_hash()];
  g_last_draw = &d;
  std::memcpy(d.key, g_probe, sizeof d.key);
  d.changes = objects_changes();
  d.mark = t_replay_mark;
  d.stages = stages;
  d.vs = vs;
  d.fs = fs;
  d.layout = &layout;
  make_vertex_plan(vs, d.vertex);
  d.textures = {};
  d.collect_flags = collect_texture_bindings(*stages, d.textures);
  binding_handle_words(d.textures, d.handle_words);
  static u64 next_textures_id = 0;
  d.textures_id = ++next_textures_id;
  d.by_handles.clear();
  d.slots.clear();
  d.current = nullptr;
  d.last = 0;
  d.pipeline = VK_NULL_HANDLE;
  ++g_remembered_made;
  return d;
}

void remember_textures(RememberedDraw& d) {
  const TextureList& now = g_textures;
  d.current = nullptr;
  // The bindings are the same ones gather_textures walked, in the same order.
  if (now.size() != d.textures.size() || g_resolved_before.size() != now.size()) return;
  if (d.by_handles.size() >= kMostHandleSets || d.slots.empty()) {
    d.by_handles.clear();
    d.slots.assign(kHandleSlots, 0);
    d.last = 0;
  }
  const u64 h = hash_words(now.handles);
  // A handle set met before (its sets drawn anew, or its textures gathered anew) is
  // replaced in its place.
  u32 s = u32(h) & (kHandleSlots - 1);
  for (; d.slots[s]; s = (s + 1) & (kHandleSlots - 1)) {
    const RememberedDraw::Resolutions& r = d.by_handles[d.slots[s] - 1];
    if (r.hash == h && same_handles(r, now.handles)) break;
  }
  if (!d.slots[s]) {
    d.by_handles.emplace_back();
    d.slots[s] = u32(d.by_handles.size());
  }
  RememberedDraw::Resolutions& r = d.by_handles[d.slots[s] - 1];
  r.hash = h;
  r.handles = now.handles;
  if (r.handles.size() <= RememberedDraw::kFewHandles) std::copy(r.handles.begin(), r.handles.end(), r.few);
  r.resolved = g_resolved_before;
  r.sets = {};
  r.views.assign(now.size(), SampledMemo{});
  g_view_memos = r.views.data();
  d.current = &r;
  took(d, d.slots[s] - 1);
}

void remember_pipeline(RememberedDraw& d, const PipelineKey& key, VkPipeline pipeline) {
  if (!pipeline || !g_last_pipeline_final || !uw_keys_plain()) {
    d.pipeline = VK_NULL_HANDLE;
    return;
  }
  d.pipeline = pipeline;
  d.pipeline_changes = g_pipeline_changes;
  d.pipeline_key = key;
  std::memcpy(d.images, pass_images(), sizeof d.images);
  d.placeholder = pass_placeholder_color();
  d.int_generations[0] = int_texture_generation(d.vs);
  d.int_generations[1] = int_texture_generation(d.fs);
  d.raster = raster_depth_state(key);
}

}  // namespace nx::nvn::replay
