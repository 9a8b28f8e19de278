/*
 * Debug hooks around each draw: before-draw and after-draw snapshots of colour target 0 chosen by
 * shader key, dump requests by target or shader, and a log of render resolutions. Each group's
 * settings come from environment variables, read once when its function-local static is first
 * built; a named trigger file can arm a group later. A snapshot ends the open render pass and
 * flushes pending clears, so it splits the pass it lands in. The off flags are set once a hook
 * finds nothing enabled, and draw_take_dump_request hands out the newest request number once.
 */
#include "nvn/replay/nvn_draw_diag.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "nvn/front/frame_counter.h"
#include "nvn/front/nvn_program.h"
#include "nvn/nvn_debug.h"
#include "nvn/replay/nvn_clears.h"
#include "nvn/replay/nvn_draw.h"
#include "nvn/replay/nvn_replay.h"
#include "nvn/replay/nvn_replay_state.h"
#include "nvn/replay/nvn_textures.h"
#include "nvn/resources/nvn_image.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/diag_file.h"

namespace nx::nvn {

u64 g_dump_draws = 0;
// Number of the newest dump request; 0 while none waits.
u64 g_dump_request = 0;
bool g_diag_before_off = false, g_diag_after_off = false;
bool g_trace_resolution_off = false;

// Reading clears it, so each request is taken at most once.
u64 draw_take_dump_request() {
  const u64 n = g_dump_request;
  g_dump_request = 0;
  return n;
}

namespace {

using ull = unsigned long long;
using replay::g_stats;

std::string env_or_empty(const char* name) { return plat::env(name).value_or(""); }

// The decimal number after the first '@', else 0.
u64 after_at(const std::string& v) {
  // For "abc@120" this gives 120; strtoull stops at the first non-digit, and no digits after '@'
  // gives 0.
  const size_t at = v.find('@');
  return at == std::string::npos ? 0 : std::strtoull(v.c_str() + at + 1, nullptr, 10);
}

bool file_exists(const std::string& path) { return tools::trigger_present(path, "snapshots"); }

// A substring test, so one setting may list several keys; a null shader never matches.
bool contains(const std::string& list, const ShaderInfo* s) { return s && list.find(s->key) != std::string::npos; }

// Before-draw snapshots, read once.
struct Before {
  std::string before = env_or_empty("NX_SNAP_FS_BEFORE");
  u64 from = after_at(before);
  std::string trigger = env_or_empty("NX_SNAP_BEFORE_TRIGGER_FILE");
  // No trigger file named means armed from the start.
  bool triggered = trigger.empty();
  // Defaults to 8; a non-numeric value gives atoi's 0, which allows no snapshots.
  int limit = [] {
    const auto v = plat::env("NX_SNAP_BEFORE_LIMIT");
    return v ? std::atoi(v->c_str()) : 8;
  }();
  int taken = 0;
};
Before& before_state() {
  static Before b;
  return b;
}

// After-draw snapshots by shader.
struct After {
  std::string fs = env_or_empty("NX_SNAP_FS");
  u64 from = after_at(fs);
  int max = [] {
    const auto v = plat::env("NX_SNAP_FS_MAX");
    return v ? std::atoi(v->c_str()) : 8;
  }();
  int count = 0;
};
After& after_state() {
  static After a;
  return a;
}

// Dump requests.
struct Dump {
  // Parsed as hex; unset or unparsable gives 0, which turns the target dump off.
  u64 target = std::strtoull(env_or_empty("NX_DUMP_ON_TARGET").c_str(), nullptr, 16);
  std::string fs = env_or_empty("NX_DUMP_ON_FS");
  u64 from = std::strtoull(env_or_empty("NX_DUMP_FROM").c_str(), nullptr, 10);
  std::string trigger = env_or_empty("NX_DUMP_TRIGGER_FILE");
  bool triggered = trigger.empty();
  u64 limit = [] {
    const auto v = plat::env("NX_DUMP_LIMIT");
    return v ? std::strtoull(v->c_str(), nullptr, 10) : 400ull;
  }();
};
Dump& dump_state() {
  static Dump d;
  return d;
}

// Ends the open pass, flushes clears and snapshots colour target 0; nothing without one.
void snapshot(VkCommandBuffer cb, const Targets& targets, u64 id) {
  if (!targets.color_count || !targets.colors[0]) return;
  GpuImage* image = image_of(targets.colors[0]);
  if (!image) return;
  pass_end_only(cb, kEndSnapshot);
  clears_flush(cb);
  debug_snapshot(cb, *image, id);
}

void request_dump() {
  // Each request gets a fresh, larger number, so the taker sees the newest.
  g_dump_draws += 1;
  g_dump_request = g_dump_draws;
}

void environment_map_dump(const Targets& targets, const ShaderInfo* fs) {
  Dump& d = dump_state();
  if (d.fs.empty() || !contains(d.fs, fs)) return;
  // The file is looked for on each matching draw until it appears, then never again.
  if (!d.triggered && file_exists(d.trigger)) {
    d.triggered = true;
    log("map dump: trigger received");
  }
  // Here from is a frame number, while the before-draw start is a draw count.
  if (!d.triggered || g_frame.load(std::memory_order_relaxed) < d.from || g_dump_draws >= d.limit) return;
  if (!targets.color_count || !targets.colors[0]) return;
  const GpuImage* image = image_of(targets.colors[0]);
  if (!image) return;
  const bool cube = image->view_type == VK_IMAGE_VIEW_TYPE_CUBE || image->view_type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  // Non-cube targets are dumped only when NX_DUMP_ANY is set to any value.
  if (!cube && !plat::env("NX_DUMP_ANY")) return;
  debug_dump_add(targets.colors[0]);
  log("map dump: shader=%s target=%llx", fs->key.c_str(), ull(targets.colors[0]));
  const replay::TextureList& list = replay::g_textures;
  for (size_t i = 0; i < list.handles.size(); ++i) {
    log("map dump: sample=%llx", ull(list.handles[i]));
    // Dumps find images by texture address, not by handle.
    if (i < list.resolved.size()) debug_dump_add(list.resolved[i].texture);
  }
  request_dump();
}

}  // namespace

void diag_before_draw_hook(VkCommandBuffer cb, const Targets& targets, const ShaderInfo* vs, const ShaderInfo* fs) {
  Before& b = before_state();
  if (b.before.empty()) {
    g_diag_before_off = true;
    return;
  }
  // Only the first 16 characters are compared, and as a whole key, so a 16-character key may be
  // followed by "@n" giving the start count.
  const std::string key = b.before.substr(0, 16);
  const bool match = (fs && key == fs->key) || (vs && key == vs->key);
  if (!match) return;
  if (!b.triggered && file_exists(b.trigger)) b.triggered = true;
  // g_stats[0] is the count compared with from; limit caps snapshots for the whole run.
  if (!b.triggered || g_stats[0] < b.from || b.taken >= b.limit) return;
  b.taken += 1;
  log("map before snapshot: total=%llu done=%llu", ull(g_stats[0]), ull(g_stats[replay::kStatPerformed]));
  // The offset keeps before-draw snapshot ids apart from after-draw ones.
  snapshot(cb, targets, g_stats[0] + 0xB0000000ull);
}

void diag_after_draw_hook(VkCommandBuffer cb, const Targets& targets, u32 mode, bool indexed, const Cmd& cmd,
                          const ShaderInfo* vs, const ShaderInfo* fs) {
  // Computed once, so the off flag below gets the same value on every call.
  static const bool any = !after_state().fs.empty() || replay::snap_follow_on() || debug_snap_draws_on() ||
                          dump_state().target || !dump_state().fs.empty() || replay::trace_draw_on();
  g_diag_after_off = !any;
  const u64 done = g_stats[replay::kStatPerformed];
  const replay::TextureList& list = replay::g_textures;
  After& a = after_state();
  bool snap = false;
  // Counted against performed draws; either stage's key may match.
  if (!a.fs.empty() && done >= a.from && a.count < a.max && (contains(a.fs, fs) || contains(a.fs, vs))) {
    a.count += 1;
    snap = true;
  }
  // Short-circuits: once one test picks a snapshot the later ones are not called, and a draw gets
  // at most one snapshot.
  snap = snap || replay::snap_follow(targets, vs, fs, list.handles) || debug_snap_wanted(done);
  if (snap) snapshot(cb, targets, done);

  const Dump& d = dump_state();
  // Unlike the shader dump, the target dump ignores trigger, frame and limit.
  if (d.target && targets.colors[0] == d.target) request_dump();
  if (fs) environment_map_dump(targets, fs);
  replay::trace_draw(targets, mode, indexed, cmd, vs, fs, list.stages, list.bindings, list.handles);
}

void trace_render_resolution(const Targets& targets) {
  static const s64 from = [] {
    const auto v = plat::env("NX_TRACE_RESOLUTION");
    return v ? s64(std::strtoull(v->c_str(), nullptr, 10)) : s64(-1);
  }();
  // An unset variable turns the probe off for good.
  if (from < 0) g_trace_resolution_off = true;
  if (from < 0 || g_frame.load(std::memory_order_relaxed) < u64(from)) return;
  // Each distinct size and viewport combination is logged once, and at most 128 lines in all.
  static std::set<std::array<u32, 10>> seen;
  static u32 lines = 0;
  if (lines >= 128) return;
  struct Size {
    const GpuImage* image = nullptr;
    u32 w = 0, h = 0, gw = 0, gh = 0;
  };
  auto at_level = [](u64 handle, u32 level) {
    Size s;
    s.image = handle ? image_of(handle) : nullptr;
    if (!s.image) return s;
    // The level is clamped to the image's last one (0 when it has none); a 1920-wide image at
    // level 3 gives 240, and the max keeps small levels at least 1.
    const u32 l = std::min(level, s.image->levels ? s.image->levels - 1 : 0);
    s.w = std::max(s.image->width >> l, 1u);
    s.h = std::max(s.image->height >> l, 1u);
    s.gw = std::max(s.image->guest_width >> l, 1u);
    s.gh = std::max(s.image->guest_height >> l, 1u);
    return s;
  };
  const u64 colour = targets.color_count ? targets.colors[0] : 0;
  const Size c = at_level(colour, targets.level(0)), d = at_level(targets.depth, targets.level(8));
  const replay::State& st = replay::g_state;
  const VkExtent2D pass = pass_extent();
  // Guest sizes and scale are logged but not part of the combination, so a change in them alone
  // logs nothing.
  const std::array<u32, 10> combination = {c.w, c.h, d.w, d.h, u32(st.viewport[0]), u32(st.viewport[1]),
                                           u32(st.viewport[2]), u32(st.viewport[3]), pass.width, pass.height};
  if (!seen.insert(combination).second) return;
  ++lines;
  log("resolution probe: frame %llu colour0=%llx guest %ux%u host %ux%u scale %.3f depth=%llx %ux%u pass %ux%u "
      "viewport %d,%d %dx%d",
      ull(g_frame.load(std::memory_order_relaxed)), ull(colour), c.gw, c.gh, c.w, c.h,
      c.image ? double(c.image->scale) : 1.0, ull(targets.depth), d.w, d.h, pass.width, pass.height, st.viewport[0],
      st.viewport[1], st.viewport[2], st.viewport[3]);
}

}  // namespace nx::nvn
