// Offscreen paints of every Quick Settings tab in English, Japanese, Arabic and
// Traditional Chinese, checked at their places (the pictures are kept when a check
// fails); and every text of every language has its glyphs in the embedded fonts.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/panels/painter.h"
#include "platform/os/panels/quick_settings_model.h"
#include "platform/os/panels/quick_settings_text.h"
#include "tests/support/picture_dir.h"
#include "tests/support/surface_png.h"

namespace nx::plat::qs {
namespace {

// The exact colours the painter must give; every check compares whole pixels for equality.
constexpr Rgb kBackground{20, 25, 38}, kPanelFill{24, 30, 45}, kPanelBorder{70, 82, 105}, kControlFill{35, 43, 61},
    kListBorder{92, 108, 136}, kSelectedFill{52, 84, 126}, kOnFill{43, 70, 105}, kArrowFill{45, 55, 75},
    kValue{245, 247, 255}, kSectionLabel{214, 222, 238}, kStripe{27, 34, 49}, kTrack{83, 98, 124},
    kTrackFilled{102, 174, 255}, kKnob{230, 240, 255}, kFooter{140, 154, 177}, kCaptureFill{70, 55, 35};

// Searches the half-open box [l, r) x [t, b) and stops at the first match; used for text, whose
// pixels move with language and font.
bool has_colour(const Painter& p, Rgb c, int l, int t, int r, int b) {
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x)
      if (p.at(x, y) == c) return true;
  return false;
}

struct Paint {
  // A 560x620 ARGB surface; only EveryTabAtItsPlaces checks that it was made.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 560, 620, 32, SDL_PIXELFORMAT_ARGB8888);
  ~Paint() { SDL_FreeSurface(s); }
};

class QuickSettingsPaint : public ::testing::TestWithParam<int> {};

TEST_P(QuickSettingsPaint, EveryTabAtItsPlaces) {
  const int lang = GetParam();
  // The left edge of each of the five tabs, 108 px apart.
  const int lefts[5] = {12, 120, 228, 336, 444};
  nx::test::PictureDir pictures;
  for (int tab = 0; tab < 5; ++tab) {
    Menu m;
    m.section = tab;
    m.state.language = lang;
    m.state.width = 1920;
    m.state.height = 1080;
    // On the controls tab the controller box of row 4 is shown capturing.
    if (tab == 2) m.capture_device = 2, m.capture_action = 4;
    Paint pic;
    ASSERT_NE(pic.s, nullptr);
    paint(pic.s, m, 32);
    std::string name = "quick_settings_" + std::to_string(lang) + "_" + std::to_string(tab) + ".png";
    // The picture is written before any check, so it is there when a check fails.
    ASSERT_TRUE(nx::test::save_surface_png(pic.s, pictures / name));
    Painter p(pic.s);
    SCOPED_TRACE(name);
    EXPECT_EQ(p.at(4, 4), kBackground);
    EXPECT_EQ(p.at(280, 10), kPanelBorder);
    EXPECT_EQ(p.at(11, 11), kBackground) << "outside the panel's rounded corner";
    EXPECT_EQ(p.at(20, 300), kPanelFill);
    EXPECT_EQ(p.at(454, 31), kListBorder);
    EXPECT_EQ(p.at(385, 48), kControlFill);
    EXPECT_TRUE(has_colour(p, kValue, 32, 26, 365, 68)) << "title";
    EXPECT_TRUE(has_colour(p, kFooter, 35, 586, 525, 608)) << "footer";
    // Three pixels inside each tab at y 103: only the current tab has the selected fill.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.at(lefts[i] + 3, 103), i == tab ? kSelectedFill : kControlFill) << i;
    switch (tab) {
      case 0:
        EXPECT_TRUE(has_colour(p, kSectionLabel, 44, 148, 385, 176));
        EXPECT_TRUE(has_colour(p, kValue, 285, 181, 407, 215)) << "1920 x 1080";
        EXPECT_EQ(p.at(420, 199), kArrowFill);
        EXPECT_EQ(p.at(500, 350), kArrowFill);
        EXPECT_EQ(p.at(48, 397), kControlFill);
        break;
      case 1:
        EXPECT_EQ(p.at(60, 217), kTrackFilled);
        EXPECT_EQ(p.at(400, 217), kTrack);
        EXPECT_EQ(p.at(280, 218), kKnob);
        EXPECT_EQ(p.at(48, 296), kControlFill);
        break;
      case 2:
        EXPECT_EQ(p.at(48, 158), kOnFill) << "preset 0";
        EXPECT_EQ(p.at(40, 235), kStripe) << "row 1";
        EXPECT_EQ(p.at(40, 215), kPanelFill) << "row 0";
        // 221 + 22 * 4 - 10 = 299, inside the box of row 4, the capturing one.
        EXPECT_EQ(p.at(334, 221 + 22 * 4 - 10), kCaptureFill) << "the capturing box";
        break;
      case 3:
        EXPECT_EQ(p.at(48, 167), kControlFill) << "metrics off";
        EXPECT_EQ(p.at(48, 220), kOnFill) << "FPS on";
        EXPECT_TRUE(has_colour(p, kSectionLabel, 44, 395, 516, 421));
        break;
      case 4:
        EXPECT_EQ(p.at(420, 199), kArrowFill);
        EXPECT_EQ(p.at(48, 420), kControlFill);
        EXPECT_TRUE(has_colour(p, Rgb{170, 187, 210}, 48, 232, 510, 302)) << "RAM text";
        EXPECT_TRUE(has_colour(p, Rgb{170, 187, 210}, 48, 262, 510, 302)) << "its second line";
        break;
    }
  }
}

std::string language_name(const ::testing::TestParamInfo<int>& info) {
  // Only 0, 6, 7 and 12 are instantiated; any other value would also be named English.
  switch (info.param) {
    case 6: return "Japanese";
    case 7: return "Arabic";
    case 12: return "TraditionalChinese";
    default: return "English";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, QuickSettingsPaint, ::testing::Values(0, 6, 7, 12), language_name);

TEST(QuickSettingsPaintLists, OpenListsAreDrawnOverTheTab) {
  Menu m;
  m.section = 3;
  m.language_dropdown = true;
  m.overlay_position_dropdown = true;
  m.state.overlay_position = 1;
  Paint pic;
  paint(pic.s, m, 0);
  nx::test::PictureDir pictures;
  ASSERT_TRUE(nx::test::save_surface_png(pic.s, pictures / "quick_settings_lists.png"));
  Painter p(pic.s);
  // Rows are sampled 13 px below their tops; language 0 is the default, so row 0 is highlighted.
  EXPECT_EQ(p.at(386, 68 + 13), kSelectedFill) << "English, the current language";
  EXPECT_EQ(p.at(386, 68 + 27 + 13), kControlFill);
  EXPECT_EQ(p.at(386, 68 + 27 * 12 + 13), kControlFill) << "over the tab's toggles";
  // overlay_position 1 highlights the second row of the overlay list.
  EXPECT_EQ(p.at(50, 472 + 27 + 13), kSelectedFill) << "top right, the current corner";
  EXPECT_EQ(p.at(50, 472 + 13), kControlFill);
}

// Each layout button's inside equals its label painted alone on the button's fill.
TEST(QuickSettingsPaintControls, LayoutButtonsCarryTheirLabels) {
  EXPECT_STREQ(kPresetNames[0], "Xbox / DualSense");
  EXPECT_STREQ(kPresetNames[1], "A on the right");
  Menu m;
  m.section = 2;
  m.state.controller_preset = 1;
  Paint pic;
  paint(pic.s, m, 0);
  nx::test::PictureDir pictures;
  ASSERT_TRUE(nx::test::save_surface_png(pic.s, pictures / "quick_settings_layout.png"));
  Painter p(pic.s);
  const struct {
    int l, r;
    Rgb fill;
  } buttons[2] = {{44, 272, kControlFill}, {288, 516, kOnFill}};
  for (int i = 0; i < 2; ++i) {
    Paint alone;
    Painter q(alone.s);
    // The whole reference surface is first filled with the button's fill, as the button's inside
    // would be.
    q.fill(0, 0, 560, 620, buttons[i].fill);
    TextStyle label;
    label.size = 13;
    label.colour = {230, 235, 245};
    // The label is drawn into the same box, x l..r and y 143..173, with the same size and colour.
    q.text(kPresetNames[i], buttons[i].l, 143, buttons[i].r, 173, label);
    int inked = 0, differ = 0;
    // Pixels are compared 8 px in from the sides and 3 px in from the top and bottom, clear of the
    // button's border.
    for (int y = 146; y < 170; ++y)
      for (int x = buttons[i].l + 8; x < buttons[i].r - 8; ++x) {
        inked += q.at(x, y) != buttons[i].fill;
        differ += p.at(x, y) != q.at(x, y);
      }
    // More than 100 inked pixels prove the label drew something, so zero differences are not just
    // two blank fills agreeing.
    EXPECT_GT(inked, 100) << kPresetNames[i];
    EXPECT_EQ(differ, 0) << kPresetNames[i];
  }
}

TEST(QuickSettingsText, EveryTextHasItsGlyphs) {
  for (int lang = 0; lang < kLanguages; ++lang) {
    // Languages 5, 6 and 12 have their own CJK font; every other language is checked against the
    // Simplified Chinese one.
    WindowFont cjk = lang == 5    ? WindowFont::Korean
                     : lang == 6  ? WindowFont::Japanese
                     : lang == 12 ? WindowFont::TraditionalChinese
                                  : WindowFont::SimplifiedChinese;
    std::vector<const char*> texts;
    for (const char* t : kLabels[lang]) texts.push_back(t);
    for (const char* t : kInternalResolution[lang]) texts.push_back(t);
    for (const char* t : kControlHeaders[lang]) texts.push_back(t);
    for (const char* t : kOverlayLabels[lang]) texts.push_back(t);
    for (const char* t : kToggleLabels[lang]) texts.push_back(t);
    for (const char* t : kOverlayPositions[lang]) texts.push_back(t);
    for (const char* t : kLanguageNames) texts.push_back(t);
    for (const char* t : kGameLanguageNames) texts.push_back(t);
    // These texts are the same for every language and are checked against each language's font in
    // turn.
    for (const char* t : {kRamText, kRamUnknownText, kThresholdText, kAstcText, kPresetNames[0], kPresetNames[1]})
      texts.push_back(t);
    for (const char* t : texts) EXPECT_TRUE(text_covered(t, cjk)) << lang << ": " << t;
  }
}

}  // namespace
}  // namespace nx::plat::qs
