// The overlay's font atlas holds every character its texts use.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "overlay/fonts/glyph_lists.h"
#include "overlay/option_rows.h"
#include "overlay/overlay_ui.h"
#include "overlay/overlay_vk.h"

namespace nx::overlay {
namespace {

// Decodes UTF-8 one character at a time: ImTextCharFromUtf8 returns the bytes it consumed, so "é"
// (two bytes) yields one entry, 0xE9. Repeats are kept.
std::vector<unsigned> code_points(const char* text) {
  std::vector<unsigned> out;
  while (*text) {
    unsigned c = 0;
    text += ImTextCharFromUtf8(&c, text, nullptr);
    out.push_back(c);
  }
  return out;
}

TEST(OverlayFonts, EveryCharacterOfEveryTextIsInTheAtlas) {
  ensure_context();
  ImFont* body = ui::body();
  ImFont* title = ui::title();
  ASSERT_NE(body, nullptr);
  // The title face must be a separate font, not the body face reused.
  ASSERT_NE(title, body) << "the embedded title face loaded";
  std::string texts;
  for (const auto& pair : rows::toggle_texts::values) texts += std::string(pair[0]) + pair[1];
  for (const char* list : {ui::kLocalizedGlyphs, ui::kAdditionalLocalizedGlyphs, ui::kLauncherLocalizedGlyphs,
                           ui::kKoreanHelpGlyphs, ui::kAdditionalHelpGlyphs, ui::kExtraLocalizedGlyphs})
    texts += list;
  texts += "FPS Frame 1% low Speed ms % Compiling shaders Preparing pipelines – — ‘ ’ “ ” • …";
  // Printable ASCII only, 0x20 through 0x7E: 95 characters.
  for (unsigned c = 0x20; c < 0x7F; ++c) texts += char(c);
  std::string missing;
  // Each code point is looked up in both faces without fallback, so a character both faces lack is
  // listed twice.
  for (unsigned c : code_points(texts.c_str()))
    for (ImFont* f : {body, title})
      if (!f->FindGlyphNoFallback(ImWchar(c))) missing += " U+" + std::to_string(c);
  EXPECT_TRUE(missing.empty()) << missing;
}

// The library's blocks hold their bytes, and a large one (the atlas's pixels) starts on
// a huge-page boundary, so that each 2 MiB of it is one page fault.
TEST(OverlayFonts, LargeBlocksStartOnAHugePage) {
  ensure_context();
  // Sizes under 1 MiB are checked only for 16-byte alignment. (2 << 20) + 16 runs 16 bytes past
  // one huge page.
  for (std::size_t size : {std::size_t(1), std::size_t(100), std::size_t(1) << 20, (std::size_t(2) << 20) + 16,
                           std::size_t(33) << 20}) {
    auto* block = static_cast<unsigned char*>(ImGui::MemAlloc(size));
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
#if !defined(__SANITIZE_ADDRESS__)
    if (size >= (std::size_t(1) << 20)) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2u << 20), 0u) << size;
#endif
    // The byte pattern is i * 7 truncated to a byte, so it repeats every 256 bytes: i = 37 gives
    // 259, stored as 3.
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) wrong += block[i] != static_cast<unsigned char>(i * 7);
    EXPECT_EQ(wrong, 0u) << size;
    ImGui::MemFree(block);
  }
}

}  // namespace
}  // namespace nx::overlay
