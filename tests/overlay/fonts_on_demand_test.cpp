// The overlay's atlas as the presenter builds it: the main faces' ASCII glyphs while the
// frames show only the preparation screen and the metrics, every glyph from the first
// frame of the menu or of a notice that needs one, each glyph with the same pixels
// either way. A process of its own: the atlas is the process's.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "overlay/menu_text.h"
#include "overlay/overlay.h"
#include "overlay/overlay_ui.h"
#include "overlay/overlay_vk.h"

namespace nx::overlay {
namespace {

constexpr int kJapanese = 6;

// True when a quad of `glyph` (its corner in the atlas as it is now) is in the frame.
bool drawn(const ImDrawData* data, const ImFontGlyph* glyph) {
  if (!data || !glyph) return false;
  for (int i = 0; i < data->CmdListsCount; ++i)
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer)
      if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
  return false;
}

// The first character of `text` past ASCII.
ImWchar first_beyond_ascii(const char* text) {
  while (*text) {
    unsigned c = 0;
    text += ImTextCharFromUtf8(&c, text, nullptr);
    if (c > 0x7E) return ImWchar(c);
  }
  return 0;
}

void frames_until_idle() {
  for (int i = 0; i < 4000 && frame_wanted(); ++i) {
    build_frame(1280, 720);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(frame_wanted());
}

// One glyph's box and its texels with the padding row and column around them.
struct GlyphPixels {
  float x0, y0, x1, y1, advance;
  std::vector<unsigned char> texels;
  bool operator==(const GlyphPixels&) const = default;
};

GlyphPixels pixels_of(const ImFontGlyph& g) {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  GlyphPixels p{g.X0, g.Y0, g.X1, g.Y1, g.AdvanceX, {}};
  const int u0 = int(g.U0 * float(atlas->TexWidth) + 0.5f), u1 = int(g.U1 * float(atlas->TexWidth) + 0.5f);
  const int v0 = int(g.V0 * float(atlas->TexHeight) + 0.5f), v1 = int(g.V1 * float(atlas->TexHeight) + 0.5f);
  for (int y = v0 - 1; y <= v1; ++y)
    for (int x = u0 - 1; x <= u1; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < atlas->TexWidth && y < atlas->TexHeight;
      p.texels.push_back(inside ? atlas->TexPixelsAlpha8[y * atlas->TexWidth + x] : 0);
    }
  return p;
}

// Every glyph of the body and title faces by character.
std::vector<std::pair<ImWchar, GlyphPixels>> glyphs_of(ImFont* font) {
  std::vector<std::pair<ImWchar, GlyphPixels>> out;
  for (const ImFontGlyph& g : font->Glyphs) out.emplace_back(ImWchar(g.Codepoint), pixels_of(g));
  return out;
}

TEST(OverlayFontsOnDemand, AsciiGlyphsAreTheSameInBothAtlases) {
  ensure_context(true);
  ui::load_fonts(false);
  ui::build_fonts();
  const auto body = glyphs_of(ui::body()), title = glyphs_of(ui::title());
  // ASCII, and the tab the library makes from the space.
  ASSERT_EQ(body.size(), 96u);
  ASSERT_EQ(title.size(), 96u);
  ui::load_fonts(true);
  ui::build_fonts();
  for (const auto& [font, glyphs] : {std::pair{ui::body(), &body}, std::pair{ui::title(), &title}})
    for (const auto& [c, want] : *glyphs) {
      const ImFontGlyph* g = font->FindGlyphNoFallback(c);
      ASSERT_NE(g, nullptr) << "U+" << int(c);
      EXPECT_TRUE(pixels_of(*g) == want) << "U+" << int(c) << " differs";
    }
  EXPECT_GT(ui::body()->Glyphs.Size, 1000) << "every localized glyph";
  // The atlas as the renderer uploads it: white, the coverage as alpha.
  ui::rgba_pixels();
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_NE(atlas->TexPixelsRGBA32, nullptr);
  const std::size_t n = std::size_t(atlas->TexWidth) * std::size_t(atlas->TexHeight);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < n; ++i)
    wrong += atlas->TexPixelsRGBA32[i] != IM_COL32(255, 255, 255, atlas->TexPixelsAlpha8[i]);
  EXPECT_EQ(wrong, 0u);
}

TEST(OverlayFontsOnDemand, EveryGlyphLoadsBeforeTheFirstFrameThatMayNeedIt) {
  ensure_context(true);
  ui::load_fonts(false);
  Settings s;
  s.language = kJapanese;
  s.metrics_enabled = true;
  init(Host{}, s);

  // The metrics, then the preparation screen: ASCII, nothing drawn as the fallback '?'.
  // (A window sized to its content shows from its second frame.)
  for (int kind = -1; kind < 2; ++kind) {
    if (kind >= 0) shader_progress(1, 2, true, kind);
    build_frame(1280, 720);
    const ImDrawData* d = build_frame(1280, 720);
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->TotalVtxCount, 0);
    EXPECT_FALSE(ui::every_glyph_loaded()) << "kind " << kind;
    EXPECT_EQ(ui::body()->FindGlyphNoFallback(0xE9), nullptr);
    // The panel's "FPS" in the body face, the screen's heading in the title face.
    const ImFontGlyph* first = kind < 0 ? ui::body()->FindGlyphNoFallback('F')
                                        : ui::title()->FindGlyphNoFallback(kind == 0 ? 'C' : 'P');
    EXPECT_TRUE(drawn(d, first)) << "kind " << kind;
    for (ImFont* f : {ui::body(), ui::title()}) {
      ASSERT_EQ(f->FallbackChar, '?');
      EXPECT_FALSE(drawn(d, f->FallbackGlyph)) << "kind " << kind << ": a character the atlas lacks";
    }
  }
  shader_progress(2, 2, false, 1);
  s.metrics_enabled = false;
  sync(s);
  frames_until_idle();

  // The menu in Japanese: its title from every glyph in its first frame.
  toggle();
  const ImWchar title_char = first_beyond_ascii(labels_for(kJapanese)[0]);
  ASSERT_NE(title_char, 0);
  const ImDrawData* d = build_frame(1280, 720);
  EXPECT_TRUE(ui::every_glyph_loaded());
  EXPECT_TRUE(drawn(d, ui::title()->FindGlyphNoFallback(title_char))) << "U+" << int(title_char);
  toggle();
  frames_until_idle();

  // A notice of another script: every glyph from the frame that takes it (it fades in,
  // so its text shows a few frames later).
  ui::load_fonts(false);
  ui::build_fonts();
  const char* text = labels_for(kJapanese)[2];
  const ImWchar notice_char = first_beyond_ascii(text);
  ASSERT_NE(notice_char, 0);
  notify(text);
  build_frame(1280, 720);
  EXPECT_TRUE(ui::every_glyph_loaded());
  bool shown = false;
  for (int i = 0; i < 4000 && !shown && frame_wanted(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shown = drawn(build_frame(1280, 720), ui::body()->FindGlyphNoFallback(notice_char));
  }
  EXPECT_TRUE(shown) << "U+" << int(notice_char);
  frames_until_idle();

  // A notice in ASCII keeps the ASCII atlas.
  ui::load_fonts(false);
  ui::build_fonts();
  notify("Controller connected");
  build_frame(1280, 720);
  EXPECT_FALSE(ui::every_glyph_loaded());
}

}  // namespace
}  // namespace nx::overlay
