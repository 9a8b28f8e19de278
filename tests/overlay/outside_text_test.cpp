// Outside text made safe to draw: the cleaning and cutting table, and rows with long and
// odd names drawn in a headless frame, read back from the draw lists.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "overlay/option_rows.h"
#include "overlay/outside_text.h"
#include "overlay/overlay_ui.h"
#include "overlay/overlay_vk.h"
#include "tests/support/headless_frame.h"

namespace nx::overlay {
namespace {

TEST(OutsideText, CleanAndCut) {
  struct Case {
    std::string text;
    std::size_t max;
    bool line_feeds;
    std::string want;
  } cases[] = {
      {"plain name", 100, false, "plain name"},
      {"x##y ###triple", 100, false, "x##y ###triple"},
      {"a\tb", 100, false, "a b"},
      {"a\nb\r", 100, false, "a?b?"},
      {"a\nb", 100, true, "a\nb"},
      {"\x01\x1b[31m\x7f", 100, false, "??[31m?"},
      {"\xC2\x85", 100, false, "?"},                  // C1 control
      {"\xFF\xFE", 100, false, "??"},                 // never in UTF-8
      {"\xC0\xAF", 100, false, "??"},                 // overlong "/"
      {"\xED\xA0\x80", 100, false, "???"},            // a surrogate
      {"\xF4\x90\x80\x80", 100, false, "????"},       // past U+10FFFF
      {"ab\xE2\x82", 100, false, "ab??"},             // cut short
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", 100, false, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"abcdefghij", 10, false, "abcdefghij"},
      {"abcdefghijk", 10, false, "abcdefg..."},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 8, false, "\xC3\xA9\xC3\xA9..."},  // cut at a code point
      {"abcdef", 2, false, ".."},
      {"", 0, false, ""},
  };
  for (const Case& c : cases) {
    const std::string got = clean_text(c.text, c.max, c.line_feeds);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_LE(got.size(), c.max) << c.text;
  }
  EXPECT_EQ(clean_text(std::string(100000, 'x')).size(), kOutsideTextMax);
}

// One headless frame; f draws inside a 1280x720 window.
template <class F>
void frame(F&& f) {
  nx::test::begin_headless_window("##outside");
  f();
  ImGui::End();
  ImGui::Render();
}

TEST(OutsideText, FitLineStaysInItsWidth) {
  std::string got[4];
  float widths[4] = {};
  frame([&] {
    const std::string texts[4] = {"short", std::string(20000, 'W'), "x##y" + std::string(300, 'a'),
                                  std::string(5000, '\r') + "tail"};
    for (int i = 0; i < 4; ++i) {
      got[i] = fit_line(texts[i], 200);
      widths[i] = ImGui::CalcTextSize(got[i].c_str()).x;
    }
  });
  EXPECT_EQ(got[0], "short");
  for (int i = 1; i < 4; ++i) {
    EXPECT_LE(widths[i], 200.f) << i;
    EXPECT_GT(widths[i], 150.f) << i;
    EXPECT_EQ(got[i].substr(got[i].size() - 3), "...") << i;
  }
  EXPECT_EQ(got[2].rfind("x##y", 0), 0u);
  EXPECT_EQ(got[3].rfind("???", 0), 0u);
}

// What a page of rows put in its row list: vertices and how far right they reach.
struct Drawn {
  int vertices = 0;
  float right = 0, row_right = 0;  // the text's and the row frame's right ends
  int max_list = 0;
};

Drawn rows_page(const char* label, const char* value, const char* description) {
  Drawn d;
  frame([&] {
    rows::begin("##outside_rows", 720);
    rows::action(label, value, description, false, false);
    rows::end();
  });
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    d.max_list = std::max(d.max_list, list->VtxBuffer.Size);
    const std::string owner = list->_OwnerName ? list->_OwnerName : "";
    if (owner.find("##rows") == std::string::npos) continue;
    d.vertices = list->VtxBuffer.Size;
    // The text's glyphs, by their colours: the row's own frame reaches the list's edge.
    const ImU32 text[3] = {ui::kTheme.text, ui::kTheme.text_muted, ui::kTheme.text_dim};
    for (const ImDrawVert& v : list->VtxBuffer) {
      d.row_right = std::max(d.row_right, v.pos.x);
      if (v.col == text[0] || v.col == text[1] || v.col == text[2]) d.right = std::max(d.right, v.pos.x);
    }
  }
  return d;
}

// Names are text: "##" and "###" show like any other characters, and a long name or
// value is cut inside its row; the list never nears 16-bit vertex indexes.
TEST(OutsideText, RowsShowNamesWholeAndCutLongOnes) {
  EXPECT_EQ(rows_page("x##y", "", "").vertices, rows_page("xaay", "", "").vertices);
  EXPECT_EQ(rows_page("###triple", "", "").vertices, rows_page("aaatriple", "", "").vertices);
  const std::string long_name(20000, 'M'), long_value = "version " + std::string(20000, '9');
  for (const auto& [label, value] : {std::pair{long_name, std::string()}, std::pair{std::string("Game version"), long_value},
                                     std::pair{long_name, long_value}}) {
    const Drawn d = rows_page(label.c_str(), value.c_str(), (long_value + "\n" + long_name).c_str());
    ASSERT_GT(d.row_right, 0.f);
    EXPECT_GT(d.right, 0.f);
    EXPECT_LE(d.right, d.row_right - 12);  // inside the row's padding of 16
    EXPECT_LT(d.max_list, 16000);
  }
}

}  // namespace
}  // namespace nx::overlay
