// The kit's fonts: the body and title faces with their glyph fallbacks.
#include <imgui.h>

#include "overlay/overlay_ui.h"
#include "runtime/log.h"

namespace nx::overlay::ui {

namespace {
ImFont* g_body = nullptr;
ImFont* g_title = nullptr;
}  // namespace

ImFont* load_fonts() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  g_body = g_title = nullptr;
  if (!g_body) {
    ImFontConfig config;
    config.SizePixels = 40;
    g_body = atlas->AddFontDefault(&config);
  }
  if (!g_title) g_title = g_body;
  ImGui::GetIO().FontDefault = g_body;
  return g_body;
}

ImFont* body() { return g_body; }
ImFont* title() { return g_title; }

}  // namespace nx::overlay::ui
