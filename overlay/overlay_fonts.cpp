// The kit's fonts: the embedded body and title faces, their embedded glyph fallbacks,
// then installed fonts matched for the script fonts the texts may need. The fallbacks
// hold most of the atlas (every localized glyph at both sizes): a load without them
// keeps the main faces' ASCII glyphs alone, which is all the frames drawn before the
// menu or the launcher show need.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "overlay/fonts/glyph_lists.h"
#include "overlay/overlay_font_data.h"
#include "overlay/overlay_ui.h"
#include "platform/os/font_match.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::overlay::ui {

namespace {

ImFont* g_body = nullptr;
ImFont* g_title = nullptr;
bool g_every_glyph = false;
int g_builds = 0;
std::vector<ImWchar> g_localized_ranges;

constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201E,
                               0x2022, 0x2026, 0x2190, 0x2193, 0};
constexpr ImWchar kAscii[] = {0x0020, 0x007E, 0};

// The families of the script fonts, matched on this host by fontconfig.
constexpr const char* kScriptFonts[] = {"Segoe UI",      "Arial", "Meiryo",          "MS Gothic", "Yu Gothic",
                                        "Malgun Gothic", "Gulim", "Microsoft YaHei", "SimSun",    "MingLiU"};

ImFontConfig config(bool merge, bool owned_by_atlas) {
  ImFontConfig c;
  c.OversampleH = 2;
  c.MergeMode = merge;
  c.FontDataOwnedByAtlas = owned_by_atlas;
  return c;
}

ImFont* add_embedded(ImFontAtlas* atlas, EmbeddedFont which, float size, const ImWchar* ranges, bool merge) {
  const FontBytes f = embedded_font(which);
  if (!f.data || f.size == 0) return nullptr;
  ImFontConfig c = config(merge, false);
  return atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(f.data), int(f.size), size, &c, ranges);
}

bool readable(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = plat::fopen_utf8(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

void build_localized_ranges() {
  g_localized_ranges.clear();
  ImFontGlyphRangesBuilder builder;
  for (const char* list : {kLocalizedGlyphs, kAdditionalLocalizedGlyphs, kLauncherLocalizedGlyphs, kKoreanHelpGlyphs,
                           kAdditionalHelpGlyphs, kExtraLocalizedGlyphs})
    builder.AddText(list);
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  g_localized_ranges.assign(ranges.begin(), ranges.end());
  if (g_localized_ranges.empty() || g_localized_ranges.back() != 0) g_localized_ranges.push_back(0);
}

// The installed script fonts, each file once, in the families' order.
std::vector<std::string> script_font_files() {
  std::vector<std::string> files;
  for (const std::string& path : plat::matched_font_files(kScriptFonts)) {
    if (!readable(path)) continue;
    bool again = false;
    for (const std::string& s : files) again = again || s == path;
    if (!again) files.push_back(path);
  }
  return files;
}

// A merge goes into the font added last unless told: the body's merges first, then the
// title's.
void add_fallbacks(ImFontAtlas* atlas, bool say) {
  build_localized_ranges();
  if (g_localized_ranges.size() < 2) return;
  const ImWchar* localized = g_localized_ranges.data();
  struct Fallback {
    EmbeddedFont font;
    const char* name;
  };
  static constexpr Fallback kFallbacks[] = {{EmbeddedFont::kNotoJP, "Noto Sans JP"},
                                            {EmbeddedFont::kNotoKR, "Noto Sans KR"},
                                            {EmbeddedFont::kNotoSC, "Noto Sans SC"},
                                            {EmbeddedFont::kNotoSans, "Noto Sans"},
                                            {EmbeddedFont::kNotoArabic, "Noto Sans Arabic"}};
  const std::vector<std::string> files = script_font_files();
  auto merge_all = [&](ImFont* into, float size, bool log_them) {
    for (const Fallback& f : kFallbacks) {
      ImFontConfig c = config(true, false);
      c.DstFont = into;
      const FontBytes bytes = embedded_font(f.font);
      if (atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data), int(bytes.size), size, &c, localized) &&
          log_them)
        log("overlay: embedded %s glyph fallback", f.name);
    }
    for (const std::string& path : files) {
      ImFontConfig c = config(true, true);
      c.DstFont = into;
      if (atlas->AddFontFromFileTTF(path.c_str(), size, &c, localized) && log_them)
        log("overlay: font %s", path.c_str());
    }
  };
  merge_all(g_body, 40, say);
  if (g_title != g_body) merge_all(g_title, 72, false);
}

}  // namespace

ImFont* load_fonts(bool every_glyph) {
  // The faces are named once: a later load has the same ones.
  static bool named = false;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  g_body = g_title = nullptr;
  const ImWchar* ranges = every_glyph ? kRanges : kAscii;
  g_body = add_embedded(atlas, EmbeddedFont::kBody, 40, ranges, false);
  if (g_body) {
    g_title = add_embedded(atlas, EmbeddedFont::kTitle, 72, ranges, false);
    if (!named) log("overlay: font Nunito (embedded)");
  }
  for (const char* family : {"Segoe UI", "Arial"}) {
    if (g_body) break;
    const std::string path = plat::matched_font_file(family);
    if (!readable(path)) continue;
    ImFontConfig c = config(false, true);
    g_body = atlas->AddFontFromFileTTF(path.c_str(), 40, &c, ranges);
    if (g_body) {
      g_title = atlas->AddFontFromFileTTF(path.c_str(), 72, &c, ranges);
      if (!named) log("overlay: font %s", path.c_str());
    }
  }
  if (!g_body) {
    ImFontConfig c;
    c.SizePixels = 40;
    g_body = atlas->AddFontDefault(&c);
  }
  if (!g_title) g_title = g_body;
  // The fallbacks are named when they first load.
  static bool fallbacks_named = false;
  if (every_glyph) {
    add_fallbacks(atlas, !fallbacks_named);
    fallbacks_named = true;
  }
  named = true;
  g_every_glyph = every_glyph;
  ImGui::GetIO().FontDefault = g_body;
  return g_body;
}

bool every_glyph_loaded() { return g_every_glyph; }

void build_fonts() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas->IsBuilt()) return;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  ++g_builds;
}

int font_builds() { return g_builds; }

void rgba_pixels() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas->TexPixelsRGBA32) return;
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&alpha, &w, &h);
  if (!alpha) return;
  // White with the glyph's coverage as alpha, as the library converts it, in a loop the
  // compiler vectorizes: the library's own takes several times longer.
  const std::size_t n = std::size_t(w) * std::size_t(h);
  auto* rgba = static_cast<std::uint32_t*>(IM_ALLOC(n * 4));
  for (std::size_t i = 0; i < n; ++i) rgba[i] = (std::uint32_t(alpha[i]) << IM_COL32_A_SHIFT) | 0x00FFFFFFu;
  atlas->TexPixelsRGBA32 = rgba;
}

bool has_glyphs(const char* text) {
  if (!g_body || !text) return true;
  while (*text) {
    unsigned c = 0;
    text += ImTextCharFromUtf8(&c, text, nullptr);
    if (c != '\n' && c != '\r' && !g_body->FindGlyphNoFallback(ImWchar(c))) return false;
  }
  return true;
}

ImFont* body() { return g_body; }
ImFont* title() { return g_title; }

}  // namespace nx::overlay::ui
