#include "game/widescreen.h"

#include <atomic>
#include <cmath>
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
u64 g_world_camera_caller = 0;
u64 g_camera_bounds = 0;
std::atomic<u32> g_ortho_samples{0};
std::atomic<u32> g_ortho_adjustments{0};

bool trace_on() {
  static const bool on = plat::setting("orbel_widescreen_trace") == "1";
  return on;
}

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

float runtime_aspect() {
  const u64 page = main_frame_step_page();
  return page ? load_float(page + 8) : kSixteenNine;
}

void ortho_camera_hook(CPU& cpu) {
  const u32 n = g_ortho_samples.fetch_add(1, std::memory_order_relaxed);
  const u64 object = cpu.x[0] + g_camera_bounds;
  if (cpu.x[0] != 0 && object >= cpu.x[0] && guest_writable(object, 16)) {
    const float top = load_float(object), bottom = load_float(object + 4);
    const float left = load_float(object + 8), right = load_float(object + 12);
    const float height = std::fabs(top - bottom);
    const float aspect = (right - left) / height;
    const float factor = nvn::uw_factor();
    const float target = factor > 1.0f ? factor * kSixteenNine : runtime_aspect();
    const LoadedModule* m = main_module();
    const bool world = game_lib() && m && g_world_camera_caller != 0 && factor > 1.0f &&
                       cpu.x[30] == m->base + g_world_camera_caller;
    const bool fits = std::isfinite(aspect) && aspect > 1.76f && aspect < 1.8f && std::isfinite(target) &&
                      target > aspect + 0.01f && target < 4.1f;
    if ((world || horplus_on()) && fits) {
      const float centre = (left + right) * 0.5f, half = height * target * 0.5f;
      store_float(object + 8, centre - half);
      store_float(object + 12, centre + half);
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

void install_ortho(const LoadedModule& m, const WideSites& sites) {
  for (int v = 0; v < 2; ++v) {
    const OrthoSite& row = sites.ortho[v];
    if (!site_matches(m, row.site, row.words, 4) || !m.table[row.site / 4]) continue;
    g_world_camera_caller = row.caller;
    g_camera_bounds = sites.camera_bounds;
    replace_site(m, row.site, ortho_camera_hook, g_ortho_saved);
    log("widescreen ortho-camera: %s hook installed (%s at main+%llx)",
        horplus_on() || ultrawide_on() ? "ultrawide" : "trace", kVersionNames[v], (ull)row.site);
    return;
  }
  log("widescreen ortho-camera: incompatible code or unavailable; probe disabled");
}

}  // namespace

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
  if (!trace_on() && !horplus_on() && !ultrawide_on()) return;
  if (!game_lib() || !m || !m->info) return;
  install_ortho(*m, sites);
}

void widescreen_init() { install_widescreen(kWideSites); }

}  // namespace nx::game
