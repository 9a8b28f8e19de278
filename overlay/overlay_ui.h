// The UI kit every Dear ImGui screen shares: theme, style for the window height, fonts,
// easing, toasts, the progress bar and controller-button hints.
#pragma once
#include <cstdint>

#include <imgui.h>

namespace nx::overlay::ui {

struct Theme {
  const char* name;
  ImU32 accent, accent2, text, text_muted, text_dim, panel, panel2, background, border, good, warning, bad;
};

inline constexpr Theme kTheme = {"Orbel Night", 0xFFA85EFF, 0xFFFFD656, 0xFFFFF8FA, 0xFFE6CAD0,
                                 0xFF8E6C74,    0xF2361216, 0xFA42161C, 0xFF1E080A, 0xFF58182C,
                                 0xFF8CE86E,    0xFF48CEFF, 0xFF7060FF};

struct Hint {
  const char* key;  // may be null
  const char* label;
};

const Theme& theme();
void apply_style(float height);
ImFont* load_fonts();
ImFont* body();
ImFont* title();
float font_scale(float height);
ImU32 fade(ImU32 colour, float alpha);
ImU32 mix(ImU32 a, ImU32 b, float t);
float approach(float current, float target, float rate);
float eased(ImGuiID id, float target, float rate);
float smoothstep(float x);

// Toasts; notify may be called from any thread.
void notify(const char* text);
bool notices_active();
void draw_notices(float height);

void progress_bar(ImDrawList* list, ImVec2 min, ImVec2 max, float fraction, float alpha);
void hints(ImDrawList* list, float centre_x, float centre_y, float size, const Hint* hints, int count, float alpha);

// The list's scale for a window height: height / 1080 within 0.5..3.
float scale_for(float height);

}  // namespace nx::overlay::ui
