// The kit's fonts: the embedded body and title faces, their embedded glyph fallbacks,
// then installed fonts matched for the script fonts the texts may need.
#include <imgui.h>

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
std::vector<ImWchar> g_localized_ranges;

constexpr ImWchar kRanges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2018, 0x201E,
                               0x2022, 0x2026, 0x2190, 0x2193, 0};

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

}  // namespace

ImFont* load_fonts() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  g_body = g_title = nullptr;
  g_body = add_embedded(atlas, EmbeddedFont::kBody, 40, kRanges, false);
  if (g_body) {
    g_title = add_embedded(atlas, EmbeddedFont::kTitle, 72, kRanges, false);
    log("overlay: font Nunito (embedded)");
  }
  for (const char* family : {"Segoe UI", "Arial"}) {
    if (g_body) break;
    const std::string path = plat::matched_font_file(family);
    if (!readable(path)) continue;
    ImFontConfig c = config(false, true);
    g_body = atlas->AddFontFromFileTTF(path.c_str(), 40, &c, kRanges);
    if (g_body) {
      g_title = atlas->AddFontFromFileTTF(path.c_str(), 72, &c, kRanges);
      log("overlay: font %s", path.c_str());
    }
  }
  if (!g_body) {
    ImFontConfig c;
    c.SizePixels = 40;
    g_body = atlas->AddFontDefault(&c);
  }
  if (!g_title) g_title = g_body;
  build_localized_ranges();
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
  // A merge goes into the font added last: the body's merges first, then the title's.
  auto merge_all = [&](ImFont* into, float size, bool log_them) {
    if (!into || g_localized_ranges.size() < 2) return;
    for (const Fallback& f : kFallbacks) {
      ImFontConfig c = config(true, false);
      c.DstFont = into;
      const FontBytes bytes = embedded_font(f.font);
      if (atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data), int(bytes.size), size, &c, localized) &&
          log_them)
        log("overlay: embedded %s glyph fallback", f.name);
    }
    std::vector<std::string> seen;
    for (const char* family : kScriptFonts) {
      const std::string path = plat::matched_font_file(family);
      if (!readable(path)) continue;
      bool again = false;
      for (const std::string& s : seen) again = again || s == path;
      if (again) continue;
      seen.push_back(path);
      ImFontConfig c = config(true, true);
      c.DstFont = into;
      if (atlas->AddFontFromFileTTF(path.c_str(), size, &c, localized) && log_them)
        log("overlay: font %s", path.c_str());
    }
  };
  merge_all(g_body, 40, true);
  if (g_title != g_body) merge_all(g_title, 72, false);
  ImGui::GetIO().FontDefault = g_body;
  return g_body;
}

ImFont* body() { return g_body; }
ImFont* title() { return g_title; }

}  // namespace nx::overlay::ui
