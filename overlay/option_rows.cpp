#include "overlay/option_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/overlay.h"
#include "overlay/outside_text.h"
#include "overlay/overlay_ui.h"

namespace nx::overlay::rows {

namespace toggle_texts {
const char* const values[13][2] = {
    {"Off", "On"},           {"Disattivato", "Attivato"}, {"Aus", "Ein"},
    {"Désactivé", "Activé"}, {"Desactivado", "Activado"}, {"끔", "켬"},
    {"オフ", "オン"},        {"إيقاف", "تشغيل"},          {"Выкл.", "Вкл."},
    {"Kapalı", "Açık"},      {"Uit", "Aan"},              {"关闭", "开启"},
    {"關閉", "開啟"},
};
}  // namespace toggle_texts

namespace {

float g_k = 1;
std::string g_page;
std::string g_desc_hover, g_desc_focus, g_desc_first, g_desc_shown, g_note;
float g_desc_alpha = 1;
bool g_focus_req = false, g_take_first = false, g_next_disabled = false;
int g_indent = 0;
// The ID the next row takes instead of its label's; "" when none.
std::string g_next_id;

// A section title and where the list's content puts it (y, unscrolled).
struct Section {
  std::string title;
  float y;
};
// The titles of this frame's page and of the frame before (the rows are clipped at
// `begin`, before this frame's titles are known).
std::vector<Section> g_sections, g_sections_before;
// The screen y below which rows show; the list's top when no title is held there.
float g_rows_top = 0;
bool g_rows_clipped = false;
// This frame's last row and the row focused in it: Down from the last row would leave
// the list for whatever lies below it on the screen (the launcher's navigation column).
ImGuiID g_last_row = 0, g_focused_row = 0;
// Rows of the page so far this frame, and where the focused one is among them.
int g_rows_drawn = 0, g_focused_index = -1;
// The row that holds the focus and for how many frames it has held it.
ImGuiID g_focus_id = 0;
int g_focus_frames = 0;
// Frames after a row takes the focus during which it is kept clear of a held title.
constexpr int kFocusSettleFrames = 8;

// Section titles are drawn at this share of the rows' font, in the list and when held.
constexpr float kSectionScale = 0.82f;
float section_font_size() { return ImGui::GetFontSize() * kSectionScale; }
float section_band() { return section_font_size() + 5 * g_k; }

// The title held at the top of the list while its own line is scrolled away, and how far
// the next title pushes it up: the rows under the held title always say which section
// they belong to.
struct Held {
  const Section* section = nullptr;
  float shift = 0;  // 0 or negative
};

Held held_section(const std::vector<Section>& sections, float scroll) {
  Held h;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].y >= scroll) break;
    h.section = &sections[i];
    h.shift = i + 1 < sections.size() ? std::min(0.f, sections[i + 1].y - scroll - section_band()) : 0;
  }
  return h;
}

// Upper-cases ASCII and the Latin-1 letters U+00E0..U+00FE (but U+00F7) of UTF-8 text.
std::string upper(const char* text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = char(c - 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char n = static_cast<unsigned char>(out[i + 1]);
      if (n >= 0xA0 && n <= 0xBE && n != 0xB7) out[i + 1] = char(n - 0x20);
      ++i;
    }
  }
  return out;
}

// Labels are names as much as texts (a mod's folder, a listed folder): shown whole, "##"
// and all, never read as an ID suffix.
std::string shown_label(const char* label, bool upper_case) { return upper_case ? upper(label) : std::string(label); }

// A row's ID: from its label's bytes alone, so "###" in a name does not reset it.
ImGuiID row_id(const char* label) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char* c = label; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
  return ImGuiID(h);
}

void triangle(ImDrawList* list, float tip_x, float base_x, float cy, float half, ImU32 colour) {
  list->AddTriangleFilled(ImVec2(tip_x, cy), ImVec2(base_x, cy - half), ImVec2(base_x, cy + half), colour);
}

// The row all kinds share: -1 left, +1 right, 2 activate, 0 nothing.
int row(const char* label, const char* value, bool changed, const char* description, bool upper_case, bool arrows,
        bool highlight) {
  const ui::Theme& t = ui::kTheme;
  // Descriptions may carry outside text (paths, versions, kit messages): cleaned and
  // bounded once here, wrapped in the panel.
  const std::string desc_text = clean_text(description ? description : "", kOutsideTextMax, true);
  const char* desc = desc_text.c_str();
  if (g_indent > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + float(g_indent) * 28 * g_k);
  const float font = ImGui::GetFontSize();
  const ImVec2 size(ImGui::GetContentRegionAvail().x, 1.9f * font);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, ImVec4(0, 0, 0, 0));
  ImGui::PushID(int(row_id(g_next_id.empty() ? label : g_next_id.c_str())));
  g_next_id.clear();
  const bool pressed = ImGui::InvisibleButton("##row", ImVec2(std::max(size.x, 1.f), size.y));
  ImGui::PopID();
  ImGui::PopStyleColor();
  const ImGuiID id = compat::last_item_id();
  const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
  if (g_take_first) {
    g_take_first = false;
    compat::focus_item(id);
    // The first row: the list's top, with the title above the row.
    ImGui::SetScrollY(0);
  }
  const bool enabled = !g_next_disabled;
  g_next_disabled = false;
  const bool focused = compat::item_focused();
  g_last_row = id;
  if (focused) {
    g_focused_row = id;
    g_focused_index = g_rows_drawn;
  }
  ++g_rows_drawn;
  if (focused) {
    g_focus_frames = id == g_focus_id ? g_focus_frames + 1 : 0;
    g_focus_id = id;
    // A row reached by navigation is scrolled to the list's edge: under a held title it
    // would be hidden, so it moves down clear of it.
    if (g_focus_frames < kFocusSettleFrames && compat::nav_cursor_visible() && p0.y < g_rows_top)
      ImGui::SetScrollY(ImGui::GetScrollY() - (g_rows_top - p0.y));
  }
  int result = pressed && enabled ? 2 : 0;
  // 1.86 activates buttons from the keyboard with Space only: Enter too.
  if (focused && enabled && compat::nav_cursor_visible() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
    result = 2;
  bool active = false;
  if (focused && compat::nav_cursor_visible()) {
    if (enabled) {
      const bool left = compat::left_pressed(), right = compat::right_pressed();
      if (left || right) {
        result = right ? 1 : -1;
        compat::cancel_nav_move();
      } else if (result == 0) {
        compat::cancel_nav_move();
      }
    }
    g_desc_focus = desc;
    active = true;
  } else if (focused && !compat::nav_cursor_visible()) {
    active = ImGui::IsItemHovered();
  }
  if (ImGui::IsItemHovered()) {
    g_desc_hover = desc;
    active = true;
  }
  if (*desc && g_desc_first.empty()) g_desc_first = desc;
  const float e = ui::eased(id + 1, active ? 1.f : 0.f, 22);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float radius = 9 * g_k;
  list->AddRectFilled(p0, p1, ui::mix(0x2E000000, 0x18FFFFFF, e), radius);
  const ImU32 outline = ui::mix(enabled ? 0x22FFFFFFu : 0x12FFFFFFu,
                                enabled ? t.accent : (t.accent & 0x00FFFFFF) | 0x78000000u, e);
  list->AddRect(p0, p1, outline, radius, 0, (1 + e) * std::max(g_k, 1.f));
  if (highlight) {
    const float a = 0.25f + 0.2f * std::sin(6 * float(ImGui::GetTime()));
    list->AddRectFilled(p0, p1, ui::fade(t.accent, a), radius);
  }
  // Label and value share the row: the value takes what it needs up to half of it, the
  // label the rest; either is cut with "..." to its room.
  const float inner = (p1.x - p0.x) - 32 * g_k;
  const float arrow_room = arrows ? 2 * (0.42f * font + 0.55f * font) : 0;
  const std::string value_text = value && *value ? fit_line(value, std::max(inner / 2 - arrow_room, 0.f)) : "";
  const float vw = ImGui::CalcTextSize(value_text.c_str()).x;
  const std::string text =
      fit_line(shown_label(label, upper_case), std::max(inner - (value_text.empty() ? 0 : vw + arrow_room + font), 0.f));
  const float cy = (p0.y + p1.y) / 2;
  list->AddText(ImVec2(p0.x + 16 * g_k, cy - font / 2), enabled ? t.text : t.text_dim, text.c_str());
  if (!value_text.empty()) {
    const float right_edge = p1.x - 16 * g_k;
    float value_end = right_edge;
    if (arrows) {
      const float half = 0.315f * font, width = 0.42f * font, gap = 0.55f * font;
      const float arrow_y = cy - font / 2 + 0.52f * font;
      const ImU32 ac = !enabled ? t.text_dim : ui::mix(ui::mix(t.text_dim, t.text_muted, 0.5f), t.accent, e);
      const float right_base = right_edge - width;
      value_end = right_base - gap;
      const float left_base = value_end - vw - gap;
      triangle(list, right_edge, right_base, arrow_y, half, ac);
      triangle(list, left_base - width, left_base, arrow_y, half, ac);
      if (pressed && enabled) {
        const float mx = ImGui::GetIO().MousePos.x;
        if (std::fabs(mx - (left_base - width / 2)) <= gap) result = -1;
        if (mx >= right_base - gap && mx <= right_edge + gap) result = 1;
      }
    }
    const ImU32 vc = !enabled ? t.text_dim : changed ? t.text : t.text_muted;
    list->AddText(ImVec2(value_end - vw, cy - font / 2), vc, value_text.c_str());
  }
  return result;
}

}  // namespace

void begin(const char* page_id, float frame_height) {
  g_k = ui::scale_for(frame_height);
  const bool page_changed = g_page != page_id;
  if (page_changed) {
    g_page = page_id;
    g_desc_shown.clear();
    g_desc_alpha = 1;
  }
  g_take_first = g_focus_req;
  g_focus_req = false;
  // The move that asked for the first row (Down from a tab header) would otherwise
  // carry on to the second.
  if (g_take_first) compat::cancel_any_nav_move();
  g_indent = 0;
  g_last_row = g_focused_row = 0;
  g_rows_drawn = 0;
  g_focused_index = -1;
  g_desc_hover.clear();
  g_desc_focus.clear();
  g_desc_first.clear();
  g_note.clear();
  ImGui::PushID(page_id);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::BeginChild("##rows", ImVec2(avail.x * 0.54f, avail.y), false, compat::kChildNavFlattened);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5 * g_k));
  g_sections_before.swap(g_sections);
  g_sections.clear();
  if (page_changed) g_sections_before.clear();
  // Rows show below a held title only: their drawing is cut there and the title takes
  // the mouse. Navigation still sees them (a row under the title is reached and then
  // moved clear of it).
  const ImVec2 top = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const Held held = held_section(g_sections_before, ImGui::GetScrollY());
  g_rows_top = top.y + (held.section ? std::max(section_band() + held.shift, 0.f) : 0);
  g_rows_clipped = g_rows_top > top.y;
  if (g_rows_clipped) {
    const ImVec2 max(top.x + size.x, top.y + size.y);
    compat::mouse_cover("##held", top, ImVec2(max.x, g_rows_top));
    ImGui::GetWindowDrawList()->PushClipRect(ImVec2(top.x, g_rows_top), max, true);
  }
}

void end() {
  if (g_focused_row != 0 && g_focused_row == g_last_row) compat::cancel_down_move();
  if (g_rows_clipped) ImGui::GetWindowDrawList()->PopClipRect();
  g_rows_clipped = false;
  const Held held = held_section(g_sections, ImGui::GetScrollY());
  if (held.section) {
    const ImVec2 top = ImGui::GetWindowPos(), start = ImGui::GetCursorStartPos();
    const ImVec2 at(top.x + start.x, top.y + held.shift);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), section_font_size(), at,
                                        ImGui::GetColorU32(ui::kTheme.accent2), held.section->title.c_str());
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  std::string wanted = !g_desc_hover.empty()   ? g_desc_hover
                       : !g_desc_focus.empty() ? g_desc_focus
                       : !g_desc_shown.empty() ? g_desc_shown
                                               : g_desc_first;
  if (wanted != g_desc_shown) {
    g_desc_shown = std::move(wanted);
    g_desc_alpha = 0;
  }
  g_desc_alpha = ui::approach(g_desc_alpha, 1, 16);
  ImGui::SameLine(0, 0);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetContentRegionAvail().y;
  const float line_x = at.x + 13 * g_k;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(line_x, at.y), ImVec2(line_x, at.y + h),
                                      ui::fade(ui::kTheme.accent, 0.45f), std::max(g_k, 1.f));
  ImGui::SetCursorScreenPos(ImVec2(at.x + 26 * g_k, at.y));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14 * g_k, 6 * g_k));
  ImGui::BeginChild("##desc", ImVec2(0, h), false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoNav);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (1 - ui::smoothstep(g_desc_alpha)) * 8 * g_k);
  ImGuiStyle& style = ImGui::GetStyle();
  const float alpha = style.Alpha;
  style.Alpha *= g_desc_alpha;
  ImGui::SetWindowFontScale(1.12f);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(g_desc_shown.c_str());
  ImGui::PopTextWrapPos();
  ImGui::SetWindowFontScale(1);
  style.Alpha = alpha;
  if (!g_note.empty()) {
    ImGui::Dummy(ImVec2(0, 10 * g_k));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::kTheme.accent);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(g_note.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void section(const char* title) {
  const std::string text = fit_line(upper(title ? title : ""), ImGui::GetContentRegionAvail().x / kSectionScale);
  if (ImGui::GetCursorPosY() > ImGui::GetStyle().WindowPadding.y) ImGui::Dummy(ImVec2(0, 12 * g_k));
  g_sections.push_back({text, ImGui::GetCursorPosY()});
  ImGui::SetWindowFontScale(kSectionScale);
  ImGui::PushStyleColor(ImGuiCol_Text, ui::kTheme.accent2);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1);
}

bool toggle(const char* label, bool* value, bool default_value, const char* description) {
  const char* text = toggle_texts::values[menu_language()][*value ? 1 : 0];
  if (row(label, text, *value != default_value, description, true, false, false) == 0) return false;
  *value = !*value;
  return true;
}

bool choice(const char* label, int* index, const char* const* options, int count, int default_index,
            const char* description, bool wrap) {
  // No options: nothing to show or choose.
  if (count <= 0 || !options) return false;
  const int i = *index >= 0 && *index < count ? *index : 0;
  const int r = row(label, options[i], i != default_index, description, true, true, false);
  if (r == 0) return false;
  const int d = i + (r == 2 ? 1 : r);
  const int next = wrap ? (d + count) % count : std::clamp(d, 0, count - 1);
  if (next == *index) return false;
  *index = next;
  return true;
}

bool integer(const char* label, int* value, int min, int max, int step, int default_value, const char* format,
             const char* description) {
  char text[48];
  std::snprintf(text, sizeof text, format ? format : "%d", *value);
  const int r = row(label, text, *value != default_value, description, true, true, false);
  if (r == 0) return false;
  long long next = *value;
  if (r == 2)
    next = next + step > max ? min : next + step;
  else
    next += r * (long long)step;
  next = std::clamp<long long>(next, min, max);
  if (next == *value) return false;
  *value = int(next);
  return true;
}

bool action(const char* label, const char* value, const char* description, bool upper_label, bool highlight) {
  return row(label, value ? value : "", false, description, upper_label, false, highlight) == 2;
}

void focus_first() { g_focus_req = true; }
void disable_next() { g_next_disabled = true; }
void id_next(const char* id) { g_next_id = id ? id : ""; }
void indent(int steps) { g_indent = std::max(0, g_indent + steps); }
void page_note(const char* text) { g_note = clean_text(text ? text : "", kOutsideTextMax, true); }
int focused_index() { return g_focused_index; }

const char* shown_description() { return g_desc_shown.c_str(); }

}  // namespace nx::overlay::rows
