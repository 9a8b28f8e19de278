// The UI kit: theme, style, easing, the progress bar and button hints (toasts and
// fonts have files of their own).
#include "overlay/overlay_ui.h"

#include <algorithm>
#include <cmath>

#include "overlay/imgui_compat.h"

namespace nx::overlay::ui {

namespace {

// The scale the style was last built for; -1 forces the first build.
float g_made_for = -1;

ImVec4 vec(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

ImVec4 white(float a) { return ImVec4(1, 1, 1, a); }

ImVec4 with_alpha(ImU32 c, float a) {
  ImVec4 v = vec(c);
  v.w = a;
  return v;
}

}  // namespace

const Theme& theme() { return kTheme; }

// 1080 lines give 1; 720 give 0.667; under 540 it stays at 0.5, above 3240 at 3.
float scale_for(float height) { return std::clamp(height / 1080.f, 0.5f, 3.f); }

void apply_style(float height) {
  const float s = scale_for(height);
  // The style is rebuilt only when the scale moves by 0.005 or more, since each rebuild resets and
  // rescales it wholesale.
  if (std::fabs(g_made_for - s) < 0.005f) return;
  g_made_for = s;
  ImGuiStyle& st = ImGui::GetStyle();
  // Starting from defaults is needed because ScaleAllSizes multiplies the current sizes: without
  // the reset, each rebuild would compound the scale.
  st = ImGuiStyle();
  ImGui::StyleColorsDark(&st);
  st.DisabledAlpha = 0.45f;
  st.WindowPadding = ImVec2(28, 24);
  st.WindowRounding = 14;
  st.WindowBorderSize = 0;
  st.ChildRounding = 10;
  st.ChildBorderSize = 0;
  st.PopupRounding = 10;
  st.PopupBorderSize = 1;
  st.FramePadding = ImVec2(14, 8);
  st.FrameRounding = 8;
  st.ItemSpacing = ImVec2(14, 12);
  st.ItemInnerSpacing = ImVec2(10, 8);
  st.ScrollbarSize = 14;
  st.ScrollbarRounding = 8;
  st.GrabRounding = 8;
  st.TabRounding = 8;
  st.TabBorderSize = 0;
  // 1.86 has no tab bar border size: its bar line follows the tab colours.
  const Theme& t = kTheme;
  // Blends the panel colour toward accent2 by k, fully opaque; higher k marks hovered and active
  // states.
  auto m = [&](float k) { return with_alpha(mix(t.panel, t.accent2, k), 1.f); };
  ImVec4* c = st.Colors;
  c[ImGuiCol_Text] = vec(t.text);
  c[ImGuiCol_TextDisabled] = vec(t.text_dim);
  c[ImGuiCol_WindowBg] = c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = vec(t.panel);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = with_alpha(t.panel2, 0.98f);
  c[ImGuiCol_Border] = with_alpha(t.accent, 0.35f);
  c[ImGuiCol_FrameBg] = m(0.12f);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = m(0.22f);
  c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_HeaderActive] =
      m(0.34f);
  c[ImGuiCol_Button] = m(0.14f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = white(0.14f);
  c[ImGuiCol_ScrollbarGrabHovered] = white(0.24f);
  c[ImGuiCol_ScrollbarGrabActive] = c[ImGuiCol_SliderGrab] = with_alpha(t.accent, 0.7f);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_PlotLines] = vec(t.accent);
  compat::set_colour(st, compat::Colour::kNavCursor, vec(t.accent));
  c[ImGuiCol_Separator] = white(0.10f);
  c[ImGuiCol_TabHovered] = white(0.08f);
  c[ImGuiCol_Tab] = ImVec4(0, 0, 0, 0);
  compat::set_colour(st, compat::Colour::kTabDimmed, ImVec4(0, 0, 0, 0));
  compat::set_colour(st, compat::Colour::kTabSelected, white(0.07f));
  compat::set_colour(st, compat::Colour::kTabDimmedSelected, white(0.07f));
  // Every size set above is in 1080p units, scaled here last.
  st.ScaleAllSizes(s);
}

float font_scale(float height) {
  const float x = height / 1080.f;
  // Fonts are loaded at 40 px, so 29/40 gives 29 px text at 1080p; below 540 lines it stays at
  // 0.3625, the value x = 0.5 would give, and it is capped at x = 3.
  return x < 0.5f ? 0.3625f : std::min(x, 3.f) * 29.f / 40.f;
}

// 1.86 has no colour-with-alpha lookup for a packed colour: the style's alpha by hand.
ImU32 fade(ImU32 colour, float alpha) {
  // The colour's own alpha times the given alpha times style.Alpha, so the menu's fade reaches
  // draw-list colours too: alpha 255, 0.5 and style 1 give 128.
  const float a = float(colour >> IM_COL32_A_SHIFT) / 255.f * std::clamp(alpha, 0.f, 1.f) * ImGui::GetStyle().Alpha;
  return (colour & ~IM_COL32_A_MASK) | (ImU32(std::lround(std::clamp(a, 0.f, 1.f) * 255.f)) << IM_COL32_A_SHIFT);
}

// Each byte is interpolated separately, alpha included; t outside 0 to 1 is clamped per channel to
// 0 to 255.
ImU32 mix(ImU32 a, ImU32 b, float t) {
  ImU32 out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
    const float v = std::clamp(ca + (cb - ca) * t, 0.f, 255.f);
    out |= ImU32(std::lround(v)) << shift;
  }
  return out;
}

float approach(float current, float target, float rate) {
  const float dt = std::min(ImGui::GetIO().DeltaTime, 0.1f);
  // Exponential approach, independent of frame rate: at rate 18 and 1/60 s, a frame covers 1 -
  // e^-0.3, about 26% of the gap.
  const float v = current + (target - current) * (1.f - std::exp(-rate * dt));
  // The snap makes the value reach the target exactly, so tests such as reveal > 0 end.
  return std::fabs(target - v) < 0.002f ? target : v;
}

float eased(ImGuiID id, float target, float rate) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  float* v = storage->GetFloatRef(id, -1e30f);
  // The sentinel marks an ID never seen, which starts at its target instead of animating in.
  if (*v == -1e30f) *v = target;
  *v = approach(*v, target, rate);
  return *v;
}

float smoothstep(float x) {
  x = std::clamp(x, 0.f, 1.f);
  return x * x * (3.f - 2.f * x);
}

void progress_bar(ImDrawList* list, ImVec2 min, ImVec2 max, float fraction, float alpha) {
  const float a = std::clamp(alpha, 0.f, 1.f);
  const float h = max.y - min.y, r = h / 2;
  // The track, rounded to half its height; the fill below is at least one height wide, a full
  // round cap.
  list->AddRectFilled(min, max, fade(0x19FFFFFF, a), r);
  const float end = min.x + (max.x - min.x) * std::clamp(fraction, 0.f, 1.f);
  // With a pixel or less of fill, only the track is drawn.
  if (end <= min.x + 1) return;
  list->AddRectFilled(min, ImVec2(std::max(end, min.x + h), max.y), fade(kTheme.accent, a), r);
  const float s0 = min.x + r / 2, s1 = end - r / 2;
  if (s1 - s0 < 4) return;
  const float fill_w = end - min.x;
  // The shimmer band spans a quarter of the fill or four bar heights, whichever is wider.
  const float band = std::max(0.25f * fill_w, 4 * h);
  const float phase = std::fmod(float(ImGui::GetTime()) / 1.6f, 1.f);
  // The centre sweeps from half a band before s0 to half a band past s1 every 1.6 s, so the band
  // enters and leaves fully.
  const float centre = (s0 - band / 2) + (s1 - s0 + band) * phase;
  const float b0 = std::max(s0, centre - band / 2), b1 = std::min(s1, centre + band / 2);
  if (b1 <= b0) return;
  auto edge_alpha = [&](float x) {
    const float profile = std::max(0.f, 1.f - std::fabs(x - centre) / (band / 2));
    // The band fades out within one radius of either end of the fill.
    const float edge = std::min(1.f, std::min(x - s0, s1 - x) / r);
    return smoothstep(profile) * smoothstep(edge) * alpha;
  };
  auto inset = [&](float x) {
    // Near the rounded ends each slice shrinks vertically so it stays inside the caps.
    const float near = std::min(x - min.x, end - x);
    return 0.9f * std::max(0.f, r - near);
  };
  const float step = (b1 - b0) / 16;
  for (int i = 0; i < 16; ++i) {
    const float x0 = b0 + step * float(i), x1 = x0 + step;
    const float in = std::max(inset(x0), inset(x1));
    // A slice whose inset closes it is skipped.
    if (min.y + in >= max.y - in) continue;
    const ImU32 c0 = fade(0x78DCF8FF, edge_alpha(x0));
    const ImU32 c1 = fade(0x78DCF8FF, edge_alpha(x1));
    list->AddRectFilledMultiColor(ImVec2(x0, min.y + in), ImVec2(x1, max.y - in), c0, c1, c1, c0);
  }
}

// Two passes: the first measures the whole row so it can be centred on cx, the second draws it
// with the same widths and gaps, so the two must stay in step.
void hints(ImDrawList* list, float cx, float cy, float size, const Hint* items, int count, float alpha) {
  if (count <= 0) return;
  const float a = std::clamp(alpha, 0.f, 1.f);
  ImFont* font = body();
  if (!font) font = ImGui::GetFont();
  const float key_size = 0.62f * size, label_size = 0.78f * size;
  auto key_w = [&](const Hint& h) {
    // The key pill is never narrower than it is high.
    return std::max(font->CalcTextSizeA(key_size, 1e9f, 0, h.key).x + 0.6f * size, size);
  };
  float total = 0;
  for (int i = 0; i < count; ++i) {
    const Hint& h = items[i];
    if (h.key) total += key_w(h) + 0.35f * size;
    const char* label = h.label ? h.label : "";
    total += font->CalcTextSizeA(label_size, 1e9f, 0, label).x;
    // The gap after an item is counted only when its label is non-empty and another item follows.
    if (i + 1 < count && *label) total += 1.1f * size;
  }
  float x = cx - total / 2;
  for (int i = 0; i < count; ++i) {
    const Hint& h = items[i];
    if (h.key) {
      const float kw = key_w(h);
      list->AddRectFilled(ImVec2(x, cy - size / 2), ImVec2(x + kw, cy + size / 2), fade(kTheme.text, a), size / 2);
      const ImVec2 ts = font->CalcTextSizeA(key_size, 1e9f, 0, h.key);
      list->AddText(font, key_size, ImVec2(x + (kw - ts.x) / 2, cy - ts.y / 2), fade(0xFF361216, a), h.key);
      x += kw + 0.35f * size;
    }
    const char* label = h.label ? h.label : "";
    const ImVec2 ls = font->CalcTextSizeA(label_size, 1e9f, 0, label);
    list->AddText(font, label_size, ImVec2(x, cy - ls.y / 2), fade(kTheme.text_muted, a), label);
    x += ls.x;
    if (*label) x += 1.1f * size;
  }
}

}  // namespace nx::overlay::ui
