/*
 * Draws a small read-only performance panel in one corner of the screen. draw_metrics copies the
 * recent frame intervals and turns them into an average rate and a 1% low with metrics_values. It
 * then lays out one table row per enabled metric, with an optional frame-time graph beneath. The
 * panel takes no input, navigation or focus. Rates are coloured against the game's target, which
 * is 60 divided by its current interval.
 */
#include "overlay/metrics_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "overlay/imgui_compat.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"

namespace nx::overlay {

namespace {

constexpr float kValueScale = 0.41111112f, kTextScale = 0.74f;

// A value at 95% of the target or more is good, and at 75% or more a warning; with a target of 60,
// 57 and up is good, 45 to 57 a warning and below 45 bad.
ImU32 rate_colour(float value, float target) {
  const ui::Theme& t = ui::kTheme;
  if (value >= 0.95f * target) return t.good;
  if (value >= 0.75f * target) return t.warning;
  return t.bad;
}

void row(const char* label, const char* value, ImU32 colour, const char* unit, float s) {
  const ui::Theme& t = ui::kTheme;
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushStyleColor(ImGuiCol_Text, t.accent2);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
  // Uses the title font when there is one, else the current font; the scale goes back to
  // kTextScale afterwards because draw_metrics set that scale for the whole window.
  ImGui::PushFont(ui::title() ? ui::title() : ImGui::GetFont());
  ImGui::SetWindowFontScale(kValueScale);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(value);
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(kTextScale);
  ImGui::PopFont();
  if (unit) {
    ImGui::SameLine(0, 5 * s);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(unit);
    ImGui::PopStyleColor();
  }
}

void graph(const float* ms, int n, float s, int interval) {
  const ui::Theme& t = ui::kTheme;
  ImGui::Dummy(ImVec2(0, 2 * s));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float w = 300 * s, h = 64 * s;
  ImGui::Dummy(ImVec2(w, h));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + w, p0.y + h);
  list->AddRectFilled(p0, p1, 0x0CFFFFFF, 6 * s);
  // The grid lines sit at a third and two thirds of the 50 ms scale, about 16.7 and 33.3 ms; floor
  // plus 0.5 puts a one-pixel line on a pixel centre.
  for (float at : {0.334f, 0.666f}) {
    const float y = std::floor(p1.y - h * at) + 0.5f;
    list->AddLine(ImVec2(p0.x, y), ImVec2(p1.x, y), 0x24FFFFFF, 1.f);
  }
  // 299 steps let 300 samples span the width, and the newest sample, j = n - 1, lands on the right
  // edge.
  const float step = w / 299.f;
  ImVec2 tops[kIntervalRing];
  for (int j = 0; j < n; ++j) {
    const float x = p1.x - step * float(n - 1 - j);
    const float top = p1.y - h * std::clamp(ms[j] / 50.f, 0.f, 1.f);
    // Keeps the theme colour's RGB and replaces the top byte, which holds alpha in ImGui's packed
    // colours.
    ImU32 c = (t.accent & 0x00FFFFFF) | 0x22000000u;
    // With interval 1, a 20 ms frame is a warning and a 40 ms frame is bad.
    if (ms[j] > 33.4f)
      c = (t.bad & 0x00FFFFFF) | 0x78000000u;
    else if (ms[j] > 17.5f * float(interval))
      c = (t.warning & 0x00FFFFFF) | 0x5A000000u;
    list->AddRectFilled(ImVec2(x - step, top), ImVec2(x + 0.5f, p1.y), c);
    tops[j] = ImVec2(x, top);
  }
  list->AddPolyline(tops, n, (t.accent & 0x00FFFFFF) | 0xE6000000u, 0, std::max(1.f, 1.5f * s));
}

}  // namespace

// fps is the mean of the last 60 intervals at most: 60 intervals summing to 1000 ms give 60. low
// averages the slowest ceil(count/100) intervals, at least one: 300 intervals give 3, and a sum of
// 150 ms gives 20. With n of zero or less, both stay 0.
void metrics_values(const float* ms, int n, float& fps, float& low) {
  fps = low = 0;
  if (n <= 0) return;
  const int recent = std::min(n, 60);
  double sum = 0;
  for (int i = n - recent; i < n; ++i) sum += ms[i];
  if (sum > 0) fps = float(recent * 1000.0 / sum);
  float sorted[kIntervalRing];
  const int count = std::min(n, kIntervalRing);
  std::copy(ms, ms + count, sorted);
  std::sort(sorted, sorted + count, std::greater<float>());
  const int k = std::max(1, (count + 99) / 100);
  double worst = 0;
  for (int i = 0; i < k; ++i) worst += sorted[i];
  if (worst > 0) low = float(k * 1000.0 / worst);
}

void draw_metrics(float height) {
  float ms[kIntervalRing];
  const int n = copy_intervals(ms);
  float fps = 0, low = 0;
  metrics_values(ms, n, fps, low);
  const Settings& set = live_settings();
  const float s = ui::scale_for(height);
  const float margin = 16 * s;
  const int corner = std::clamp(set.overlay_position, 0, 3);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Odd corners are on the right and corners 2 and 3 at the bottom; the pivot matches, so corner 3
  // anchors the panel's bottom-right a margin away from the display's edges.
  const bool right = corner % 2 == 1, bottom = corner >= 2;
  ImGui::SetNextWindowPos(ImVec2(right ? display.x - margin : margin, bottom ? display.y - margin : margin),
                          ImGuiCond_Always, ImVec2(right ? 1.f : 0.f, bottom ? 1.f : 0.f));
  ImGui::SetNextWindowBgAlpha(0.82f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::kTheme.panel);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 12 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12 * s, 3 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6 * s, s));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  const bool shown = ImGui::Begin("##metrics", nullptr, flags);
  // A window made while the menu is open goes in front of it: the panel stays behind.
  compat::send_to_back();
  if (shown) {
    ImGui::SetWindowFontScale(kTextScale);
    const int interval = game_interval_now();
    // The interval is held at 1 or more; an interval of 2 gives a target of 30.
    const float target = 60.f / float(std::max(interval, 1));
    if (ImGui::BeginTable("##m", 2, ImGuiTableFlags_SizingFixedFit)) {
      char value[32];
      if (set.metric_fps) {
        std::snprintf(value, sizeof value, "%.0f", fps);
        row("FPS", value, rate_colour(fps, target), nullptr, s);
        // The Frame row only appears with a nonzero rate, which keeps the division defined.
        if (fps > 0) {
          std::snprintf(value, sizeof value, "%.1f", 1000.f / fps);
          row("Frame", value, ui::kTheme.text, "ms", s);
        }
      }
      if (set.metric_one_percent_low) {
        std::snprintf(value, sizeof value, "%.0f", low);
        row("1% low", value, rate_colour(low, target), "FPS", s);
      }
      if (set.metric_game_speed) {
        const double speed = game_speed_now();
        std::snprintf(value, sizeof value, "%.0f", speed);
        // Anything under 97% of full speed is shown in the warning colour.
        row("Speed", value, speed >= 97 ? ui::kTheme.text : ui::kTheme.warning, "%", s);
      }
      ImGui::EndTable();
    }
    // A polyline needs at least two points.
    if (set.metric_frametime_graph && n >= 2) graph(ms, n, s, interval);
  }
  // End runs whatever Begin returned, as ImGui requires, and the pops match the four style vars
  // and one colour pushed above.
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor();
}

}  // namespace nx::overlay
