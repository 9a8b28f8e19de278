/*
 * Installs optional hooks over guest functions that widen or report the game's orthographic camera
 * bounds and active-area rectangles. The ortho hook stretches a camera's left and right bounds
 * around their centre, from about 16:9 to the target aspect. The active-area hook widens
 * rectangles for chosen callers. The camera-entry and counted probes, the resolution constant scan
 * and widescreen_trace only log. install_widescreen picks what to install from the
 * orbel_widescreen_trace setting and the NX_ environment variables. It copies the site table into
 * g_sites for the hooks and the periodic trace, and each hook calls the game's saved function.
 */
#include "game/widescreen.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "game/frame_step_page.h"
#include "game/guest_patch.h"
#include "game/uw_host_width.h"
#include "platform/os/plat.h"
#include "runtime/gamelib.h"
#include "runtime/log.h"
#include "runtime/memory.h"

namespace nx::game {

namespace {

using ull = unsigned long long;

constexpr const char* kVersionNames[2] = {"1.0.0", "1.2.1"};
constexpr float kSixteenNine = 16.0f / 9.0f;

HostFn g_ortho_saved = nullptr;
HostFn g_rect_saved = nullptr;
HostFn g_entry_saved = nullptr;
HostFn g_counted_saved = nullptr;
// Offset from the main module's base of the return address that marks the world camera's call.
u64 g_world_camera_caller = 0;
// Offset from the hook's x[0] of four floats: top, bottom, left, right.
u64 g_camera_bounds = 0;
WideSites g_sites{};  // the table installed from, for the hooks and the trace lines
std::atomic<u32> g_active_rect_count{0};
std::atomic<u32> g_camera_entry_calls{0};
std::atomic<u32> g_ortho_samples{0};
std::atomic<u32> g_ortho_adjustments{0};
std::atomic<u64> g_wide_calls{0};
u64 g_next_trace = 0;  // presents come from one thread at a time

bool trace_on() {
  static const bool on = plat::setting("orbel_widescreen_trace") == "1";
  return on;
}

bool env_is_one(const char* name) {
  const std::optional<std::string> v = plat::env(name);
  return v && *v == "1";
}

// Any non-empty value other than "0" turns it on; NX_ULTRAWIDE below instead needs a first
// character other than '0'.
bool horplus_on() {
  static const bool on = [] {
    const std::optional<std::string> v = plat::env("NX_ORBEL_HORPLUS");
    return v && !v->empty() && *v != "0";
  }();
  return on;
}

bool ultrawide_on() {
  static const bool on = [] {
    const std::optional<std::string> v = plat::env("NX_ULTRAWIDE");
    return v && !v->empty() && (*v)[0] != '0';
  }();
  return on;
}

// Guest words are shared with the game's threads: read and write them whole.
u32 load_word(u64 addr) { return std::atomic_ref<u32>(*reinterpret_cast<u32*>(addr)).load(std::memory_order_relaxed); }
void store_word(u64 addr, u32 v) { std::atomic_ref<u32>(*reinterpret_cast<u32*>(addr)).store(v, std::memory_order_relaxed); }
float load_float(u64 addr) {
  const u32 bits = load_word(addr);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
void store_float(u64 addr, float f) {
  u32 bits;
  std::memcpy(&bits, &f, 4);
  store_word(addr, bits);
}

// The aspect float at offset 8 of the frame-step page, or 16:9 when there is no page.
float runtime_aspect() {
  const u64 page = main_frame_step_page();
  return page ? load_float(page + 8) : kSixteenNine;
}

// Example: top 0, bottom 720, left 0 and right 1280 give an aspect of 1.7778. With a target of
// 2.3704, the centre 640 and half-width 720 x 2.3704 / 2 = 853.33 give bounds -213.33..1493.33,
// written before the game's function runs.
void ortho_camera_hook(CPU& cpu) {
  const u32 n = g_ortho_samples.fetch_add(1, std::memory_order_relaxed);
  const u64 object = cpu.x[0] + g_camera_bounds;
  // object >= x[0] rejects an offset that wraps around the address space.
  if (cpu.x[0] != 0 && object >= cpu.x[0] && guest_writable(object, 16)) {
    const float top = load_float(object), bottom = load_float(object + 4);
    const float left = load_float(object + 8), right = load_float(object + 12);
    const float height = std::fabs(top - bottom);
    const float aspect = (right - left) / height;
    const float factor = nvn::uw_factor();
    const float target = factor > 1.0f ? factor * kSixteenNine : runtime_aspect();
    const LoadedModule* m = main_module();
    // x[30] is the return address: under ultrawide widening, only the call from the recorded world
    // camera caller counts.
    const bool world = game_lib() && m && g_world_camera_caller != 0 && factor > 1.0f &&
                       cpu.x[30] == m->base + g_world_camera_caller;
    // Only bounds close to 16:9 with a wider, finite target below 4.1 change. Once widened, the
    // aspect equals the target, so target > aspect + 0.01 fails and the same bounds are never
    // widened twice.
    const bool fits = std::isfinite(aspect) && aspect > 1.76f && aspect < 1.8f && std::isfinite(target) &&
                      target > aspect + 0.01f && target < 4.1f;
    if ((world || horplus_on()) && fits) {
      const float centre = (left + right) * 0.5f, half = height * target * 0.5f;
      store_float(object + 8, centre - half);
      store_float(object + 12, centre + half);
      // The first 32 adjustments are logged.
      if (g_ortho_adjustments.fetch_add(1, std::memory_order_relaxed) <= 31)
        log("widescreen ortho-camera: adjusted caller=%llx aspect %.5f -> %.5f bounds %.4f..%.4f", (ull)cpu.x[30],
            double(aspect), double(target), double(centre - half), double(centre + half));
    } else if (trace_on() && (n < 32 || n % 5000 == 0)) {
      log("widescreen ortho-camera: object=%llx caller=%llx left=%.4f right=%.4f top=%.4f bottom=%.4f", (ull)cpu.x[0],
          (ull)cpu.x[30], double(left), double(right), double(top), double(bottom));
    }
  }
  g_ortho_saved(cpu);
}

// Callers of the active-area function seen by the rectangle trace: each slot taken once
// from 0 by compare-and-swap; a full set takes no more.
constexpr int kSeenSlots = 64;
std::atomic<u64> g_seen[kSeenSlots];

// Keys are caller + 1 so that a caller of 0 can be recorded; a caller whose key wraps to 0 is
// refused. A failed compare-and-swap leaves the winner's key in cur, so a thread racing on the
// same caller sees it and returns false.
bool first_sight(u64 caller) {
  const u64 key = caller + 1;  // 0 marks a free slot
  if (key == 0) return false;
  for (std::atomic<u64>& slot : g_seen) {
    u64 cur = slot.load(std::memory_order_relaxed);
    if (cur == 0 && slot.compare_exchange_strong(cur, key, std::memory_order_relaxed)) return true;
    if (cur == key) return false;
  }
  return false;
}

// Parses the variable as hex, with or without a 0x prefix; empty or unparsable text yields the
// table's caller.
u64 chosen_caller_of(const std::optional<std::string>& v, u64 fallback) {
  if (!v || v->empty()) return fallback;
  const char* text = v->c_str();
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 16);
  return end == text ? fallback : u64(parsed);
}

void active_rect_hook(CPU& cpu) {
  // Read on the first call, so g_sites must already hold the table by then; install_widescreen
  // copies it before installing the hook.
  static const u64 chosen_caller = chosen_caller_of(plat::env("NX_UW_RECT_CALLER"), g_sites.rect.caller);
  static const bool candidate_group = env_is_one("NX_UW_RECT_GROUP_TEST");
  static const bool candidate_all = env_is_one("NX_UW_RECT_ALL_TEST");
  static const bool rect_trace = env_is_one("NX_UW_RECT_TRACE");
  static const bool active = env_is_one("NX_UW_ACTIVE_AREA_TEST");
  const LoadedModule* m = main_module();
  const bool described = game_lib() && m;
  // The arguments and the caller's offset are read before the game's function runs, since that
  // function gets the registers by reference.
  const u64 off = described && cpu.x[30] >= m->base ? cpu.x[30] - m->base : 0;
  bool matches = false;
  if (described) {
    matches = candidate_all || off == chosen_caller;
    for (u64 g : g_sites.rect.group) matches |= candidate_group && g != 0 && off == g;
  }
  const u64 rect = cpu.x[0];
  const u64 caller = cpu.x[30];
  const u32 index = u32(cpu.x[1]);
  g_rect_saved(cpu);
  // The rectangle is four floats (left, top, right, bottom) followed by a validity byte at 16.
  // Only rectangles the game marked valid are looked at.
  if (rect == 0 || !guest_writable(rect, 17)) return;
  const bool valid = std::atomic_ref<u8>(*reinterpret_cast<u8*>(rect + 16)).load(std::memory_order_relaxed) != 0;
  if (!valid) return;
  const float l = load_float(rect), t = load_float(rect + 4), r = load_float(rect + 8), b = load_float(rect + 12);
  if (rect_trace && described && first_sight(caller))
    log("widescreen rect trace: caller=main+%llx valid=%u bounds=%g,%g,%g,%g", (ull)off, 1u, double(l), double(t),
        double(r), double(b));
  // Widening needs both a matching caller and NX_UW_ACTIVE_AREA_TEST=1; the trace alone only logs.
  if (!matches || !active) return;
  const float f = nvn::uw_factor();
  if (!std::isfinite(l) || !std::isfinite(r) || !(l < r) || !(f > 1.0f)) return;
  // Each side grows by half the extra width: l 0, r 1280 and factor 1.5 give ext 320 and x
  // -320..1600.
  const float ext = (r - l) * (f - 1.0f) * 0.5f;
  if (!std::isfinite(ext) || ext > 10000.0f) return;
  store_float(rect, l - ext);
  store_float(rect + 8, r + ext);
  if (g_active_rect_count.fetch_add(1, std::memory_order_relaxed) < (candidate_all ? 32u : 8u))
    log("widescreen active-area test: caller=main+%llx index=%u bounds=%.3f,%.3f..%.3f,%.3f -> x %.3f..%.3f",
        (ull)off, index, double(l), double(t), double(r), double(b), double(l - ext), double(r + ext));
}

void camera_entry_probe(CPU& cpu) {
  const u32 n = g_camera_entry_calls.fetch_add(1, std::memory_order_relaxed);
  // Logs the first 16 calls and then every 10000th; the logged count is 1-based.
  if (n < 16 || n % 10000 == 0)
    log("widescreen camera-entry: count=%u caller=%llx object=%llx runtime-aspect=%.5f", n + 1, (ull)cpu.x[30],
        (ull)cpu.x[0], double(runtime_aspect()));
  g_entry_saved(cpu);
}

void wide_probe(CPU& cpu) {
  // widescreen_trace drains this count every 10 s.
  g_wide_calls.fetch_add(1, std::memory_order_relaxed);
  g_counted_saved(cpu);
}

// A second installation over the same table keeps the first saved entry rather than
// saving the hook as the game's function.
bool take_site(const LoadedModule& m, u64 offset, HostFn hook, HostFn& saved) {
  if (m.table[offset / 4] == hook) return saved != nullptr;
  return replace_site(m, offset, hook, saved);
}

void install_active_rect(const LoadedModule& m, const RectSites& rect) {
  const u64 caller = rect.caller;
  // The return offset must be 4-aligned, lie inside the text and be preceded by the expected
  // call_word, and the table slot must be filled.
  const bool caller_ok = caller >= 4 && caller % 4 == 0 && caller <= m.info->text_size &&
                         load_word(m.base + caller - 4) == rect.call_word;
  if (caller_ok && site_matches(m, rect.site, rect.words, 4) && m.table[rect.site / 4]) {
    take_site(m, rect.site, active_rect_hook, g_rect_saved);
    log("widescreen active-area test: hook installed at main+%llx (caller main+%llx)", (ull)rect.site, (ull)caller);
    return;
  }
  log("widescreen active-area test: incompatible code or unavailable");
}

void install_camera_entry(const LoadedModule& m, const WideProbeSites& p) {
  const u32 word[1] = {p.camera_entry_word};
  if (!site_matches(m, p.camera_entry, word, 1) || !m.table[p.camera_entry / 4]) return;
  take_site(m, p.camera_entry, camera_entry_probe, g_entry_saved);
  log("widescreen camera-entry: probe installed at main+%llx", (ull)p.camera_entry);
}

void install_counted(const LoadedModule& m, const SiteCode& counted) {
  if (!site_matches(m, counted.offset, counted.words)) {
    log("widescreen calls: incompatible game code; probe disabled");
    return;
  }
  if (!take_site(m, counted.offset, wide_probe, g_counted_saved)) {
    log("widescreen calls: function unavailable; probe disabled");
    return;
  }
  log("widescreen calls: probe installed at main+%llx", (ull)counted.offset);
}

void install_ortho(const LoadedModule& m, const WideSites& sites) {
  for (int v = 0; v < 2; ++v) {
    const OrthoSite& row = sites.ortho[v];
    // The first of the two version rows whose code matches and whose table slot is filled is used.
    if (!site_matches(m, row.site, row.words, 4) || !m.table[row.site / 4]) continue;
    // The caller and bounds offset are set before the hook is taken, so the hook never reads them
    // unset.
    g_world_camera_caller = row.caller;
    g_camera_bounds = sites.camera_bounds;
    take_site(m, row.site, ortho_camera_hook, g_ortho_saved);
    log("widescreen ortho-camera: %s hook installed (%s at main+%llx)",
        horplus_on() || ultrawide_on() ? "ultrawide" : "trace", kVersionNames[v], (ull)row.site);
    return;
  }
  log("widescreen ortho-camera: incompatible code or unavailable; probe disabled");
}

}  // namespace

// Logs every place in [begin, end) where two consecutive words equal one of the resolution pairs,
// as integers or as float bit patterns. It logs up to 24 places per pattern, then the pattern's
// count. end is clamped to the image and begin rounded up to 4, e.g. 0x1002 becomes 0x1004.
void scan_resolution_constants(const LoadedModule& m, u64 begin, u64 end) {
  struct Pattern {
    const char* label;
    u32 a, b;
  };
  auto bits = [](float f) {
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  const Pattern patterns[8] = {
      {"1920x1080 ints", 1920, 1080},
      {"1280x720 ints", 1280, 720},
      {"960x540 ints", 960, 540},
      {"640x360 ints", 640, 360},
      {"1920x1080 floats", bits(1920.0f), bits(1080.0f)},
      {"1280x720 floats", bits(1280.0f), bits(720.0f)},
      {"960x540 floats", bits(960.0f), bits(540.0f)},
      {"640x360 floats", bits(640.0f), bits(360.0f)},
  };
  log("widescreen probe: scanning main data+bss [%llx,%llx)", (ull)(m.base + begin), (ull)(m.base + end));
  if (end > m.image_size) end = m.image_size;
  begin = (begin + 3) & ~u64(3);
  for (const Pattern& p : patterns) {
    u32 count = 0;
    for (u64 at = begin; end >= 8 && at <= end - 8; at += 4) {
      if (load_word(m.base + at) != p.a || load_word(m.base + at + 4) != p.b) continue;
      if (count < 24) log("widescreen probe: %s candidate main+%llx", p.label, (ull)at);
      ++count;
    }
    log("widescreen probe: %s count=%u", p.label, count);
  }
}

void install_widescreen(const WideSites& sites) {
  const LoadedModule* m = main_module();
  if (trace_on() && m && m->info)
    scan_resolution_constants(*m, m->info->data_offset, m->info->bss_offset + m->info->bss_size);
  // The scan runs in trace mode before the game_lib check; nothing else installs unless a mode is
  // on.
  if (!trace_on() && !horplus_on() && !ultrawide_on()) return;
  if (!game_lib() || !m || !m->info || !m->table) return;
  // Copied before any hook goes in, since the hooks and the trace read it.
  g_sites = sites;
  if (env_is_one("NX_UW_ACTIVE_AREA_TEST") || env_is_one("NX_UW_RECT_TRACE")) install_active_rect(*m, sites.rect);
  if (trace_on()) install_camera_entry(*m, sites.probes);
  install_ortho(*m, sites);
  if (trace_on()) install_counted(*m, sites.probes.counted);
}

void widescreen_init() { install_widescreen(kWideSites); }

void widescreen_trace(u64 now_ns) {
  // g_next_trace starts at 0, so the first call logs at once, then every 10 s after that.
  if (!trace_on() || now_ns < g_next_trace) return;
  g_next_trace = now_ns + 10'000'000'000ull;
  log("widescreen calls: main+%llx last 10s = %llu", (ull)g_sites.probes.counted.offset,
      (ull)g_wide_calls.exchange(0, std::memory_order_relaxed));
  const LoadedModule* m = main_module();
  if (!m || !m->info) return;
  const u64 bss = m->info->bss_offset, bss_end = bss + m->info->bss_size;
  for (u64 at : g_sites.probes.live) {
    // Live addresses are checked in order, and the first that is not a 4-aligned pair of floats
    // inside the bss ends the list.
    if (at < bss || at > bss_end || bss_end - at < 8 || at % 4 != 0 || bss_end > m->image_size) break;
    log("widescreen live: main+%llx = %.3f x %.3f", (ull)at, double(load_float(m->base + at)),
        double(load_float(m->base + at + 4)));
  }
}

}  // namespace nx::game
