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
// The fonts. load_fonts clears the atlas and adds the main faces: with `every_glyph`
// their Latin ranges and the fallbacks for every other character a text may use (most
// of the atlas), else their ASCII glyphs alone. build_fonts builds the atlas when it
// changed since it last built.
ImFont* load_fonts(bool every_glyph);
bool every_glyph_loaded();
void build_fonts();
// How often build_fonts built: a texture made from an earlier build is stale.
int font_builds();
// Makes the atlas's 8-bit RGBA pixels (what the renderer uploads) from its alpha ones.
void rgba_pixels();
// True when the body face has a glyph for every character of text.
bool has_glyphs(const char* text);
ImFont* body();
ImFont* title();
float font_scale(float height);
ImU32 fade(ImU32 colour, float alpha);
ImU32 mix(ImU32 a, ImU32 b, float t);
float approach(float current, float target, float rate);
float eased(ImGuiID id, float target, float rate);
float smoothstep(float x);

// Toasts; notify may be called from any thread. A frame takes the notices it draws
// before it starts, so their characters can be added to the atlas first.
void notify(const char* text);
bool notices_active();
void take_notices();
bool notices_have_glyphs();
void draw_notices(float height);

void progress_bar(ImDrawList* list, ImVec2 min, ImVec2 max, float fraction, float alpha);
void hints(ImDrawList* list, float centre_x, float centre_y, float size, const Hint* hints, int count, float alpha);

// The list's scale for a window height: height / 1080 within 0.5..3.
float scale_for(float height);

}  // namespace nx::overlay::ui
