// The shader-preparation screen: a full-window card with a progress bar and an
// estimate, shown while the back end prepares shaders or pipelines.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "platform/os/plat.h"

namespace nx::overlay {

namespace {

std::atomic<u64> g_done{0}, g_total{0};
std::atomic<int> g_kind{0};
std::atomic<bool> g_visible{false};
std::atomic<u64> g_started_ns{0}, g_finished_ns{0};
float g_shown = 0;

constexpr double kFade = 0.6;

double seconds_since(u64 then) {
  const u64 now = plat::monotonic_ns();
  return then != 0 && now > then ? double(now - then) / 1e9 : 0.0;
}

}  // namespace

void shader_progress(u64 done, u64 total, bool active, int kind) {
  g_done.store(done);
  g_total.store(total);
  g_kind.store(kind);
  const bool was = g_visible.load();
  if (active && !was) {
    g_started_ns.store(plat::monotonic_ns());
    g_finished_ns.store(0);
  } else if (!active && was) {
    g_finished_ns.store(plat::monotonic_ns());
  }
  g_visible.store(active);
}

bool progress_wanted() {
  if (g_visible.load()) return true;
  const u64 finished = g_finished_ns.load();
  return finished != 0 && seconds_since(finished) < kFade;
}

void progress_status(char* out, size_t size, u64 done, u64 total, int percent, bool visible, double elapsed) {
  const unsigned long long d = done, t = total;
  if (visible && done > 0 && total > done && elapsed > 3 && double(done) / double(total) > 0.02) {
    const double r = elapsed * double(total - done) / double(done);
    if (r >= 90) {
      std::snprintf(out, size, "%llu / %llu   %d%%   about %d min left", d, t, percent, int(r / 60 + 0.5));
    } else {
      int secs = int(std::ceil(r / 10) * 10);
      std::snprintf(out, size, "%llu / %llu   %d%%   less than %d s left", d, t, percent, std::max(secs, 10));
    }
  } else {
    std::snprintf(out, size, "%llu / %llu   %d%%", d, t, percent);
  }
}

void draw_progress(float height) {
  using namespace ui;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float W = display.x, H = display.y;
  const float s = scale_for(height);
  const float t = float(ImGui::GetTime());
  const bool visible = g_visible.load();
  const u64 finished = g_finished_ns.load();
  const float a = visible ? 1.f : 1.f - smoothstep(float(seconds_since(finished) / kFade));
  if (a <= 0) return;
  const Theme& th = kTheme;
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const ImU32 bg = fade(th.background, a), border = fade(th.border, a);
  list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(W, H / 2), bg, bg, border, border);
  list->AddRectFilledMultiColor(ImVec2(0, H / 2), ImVec2(W, H), border, border, bg, bg);
  // The glow: a fan from an accent centre to a clear rim.
  const ImVec2 centre(W * (0.5f + 0.32f * std::sin(0.35f * t)), 0.45f * H);
  const float radius = 0.55f * H;
  const ImU32 inner = fade((th.accent2 & 0x00FFFFFF) | 0x22000000u, a), outer = th.accent2 & 0x00FFFFFF;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  list->PrimReserve(64 * 3, 65);
  const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
  list->PrimWriteVtx(centre, uv, inner);
  for (int i = 0; i < 64; ++i) {
    const float angle = float(i) * 6.2831853f / 64;
    list->PrimWriteVtx(ImVec2(centre.x + std::cos(angle) * radius, centre.y + std::sin(angle) * radius), uv, outer);
  }
  for (int i = 0; i < 64; ++i) {
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(ImDrawIdx(base + 1 + i));
    list->PrimWriteIdx(ImDrawIdx(base + 1 + (i + 1) % 64));
  }
  const u64 done = g_done.load(), total = g_total.load();
  const float f = total == 0 ? 0.f : float(std::min(1.0, double(done) / double(total)));
  if (visible) {
    g_shown = approach(g_shown, f, 5);
    if (f + 0.001f < g_shown) g_shown = f;
  } else {
    g_shown = approach(g_shown, 1, 12);
  }
  ImFont* title_font = title() ? title() : ImGui::GetFont();
  ImFont* body_font = body() ? body() : ImGui::GetFont();
  const char* heading = g_kind.load() == 0 ? "Compiling shaders" : "Preparing pipelines";
  const char* line1 = "This happens once, after an update or a new graphics driver.";
  const char* line2 = "The game starts by itself when it is done.";
  const float title_size = 52 * s, body_size = 26 * s;
  const float lh = body_font->CalcTextSizeA(body_size, 1e9f, 0, "A").y;
  const ImVec2 ts = title_font->CalcTextSizeA(title_size, 1e9f, 0, heading);
  const float w1 = body_font->CalcTextSizeA(body_size, 1e9f, 0, line1).x;
  const float w2 = body_font->CalcTextSizeA(body_size, 1e9f, 0, line2).x;
  float cw = std::max({std::min(900 * s, 0.6f * W), w1 + 96 * s, w2 + 96 * s, ts.x + 96 * s});
  cw = std::min(cw, W - 32 * s);
  const float ch = ts.y + 182 * s + 3 * lh;
  const ImVec2 c0((W - cw) / 2, (H - ch) / 2), c1(c0.x + cw, c0.y + ch);
  list->AddRectFilled(ImVec2(c0.x + 6 * s, c0.y + 10 * s), ImVec2(c1.x + 6 * s, c1.y + 14 * s), fade(0x5A000000, a),
                      16 * s);
  list->AddRectFilled(c0, c1, fade(th.panel2, a), 14 * s);
  list->AddRect(c0, c1, fade(th.accent, 0.55f * a), 14 * s, 0, 1.5f * s);
  const float title_top = c0.y + 40 * s;
  list->AddText(title_font, title_size, ImVec2(c0.x + (cw - ts.x) / 2, title_top), fade(th.accent, a), heading);
  const float bar_top = title_top + ts.y + 30 * s;
  progress_bar(list, ImVec2(c0.x + 48 * s, bar_top), ImVec2(c1.x - 48 * s, bar_top + 24 * s), g_shown, a);
  char status[160];
  const int percent = int(g_shown * 100 + 0.5f);
  progress_status(status, sizeof status, done, total, percent, visible, seconds_since(g_started_ns.load()));
  const float status_top = bar_top + 24 * s + 26 * s;
  const float sw = body_font->CalcTextSizeA(body_size, 1e9f, 0, status).x;
  list->AddText(body_font, body_size, ImVec2((W - sw) / 2, status_top), fade(th.text_muted, a), status);
  const ImU32 note = fade(mix(th.text_muted, th.text_dim, 0.4f), a);
  const float y1 = status_top + 18 * s + lh;
  list->AddText(body_font, body_size, ImVec2((W - w1) / 2, y1), note, line1);
  list->AddText(body_font, body_size, ImVec2((W - w2) / 2, y1 + lh), note, line2);
}

}  // namespace nx::overlay
