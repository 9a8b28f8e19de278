// Painting the Quick Settings window: the common frame, the current tab, and the open
// lists over it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/os/panels/painter.h"
#include "platform/os/panels/quick_settings_model.h"
#include "platform/os/panels/quick_settings_text.h"

namespace nx::plat::qs {

namespace {

// The panel's colours: fills and borders of panels, controls and lists, text shades and the volume
// track.
constexpr Rgb kBackground{20, 25, 38}, kPanelFill{24, 30, 45}, kPanelBorder{70, 82, 105};
constexpr Rgb kControlFill{35, 43, 61}, kControlBorder{68, 81, 105}, kListBorder{92, 108, 136};
constexpr Rgb kSelectedFill{52, 84, 126}, kSelectedBorder{102, 174, 255};
constexpr Rgb kOnFill{43, 70, 105}, kOnBorder{102, 174, 255}, kArrowFill{45, 55, 75};
constexpr Rgb kValue{245, 247, 255}, kControlText{238, 243, 252}, kSectionLabel{214, 222, 238};
constexpr Rgb kButtonLabel{230, 235, 245}, kMutedLabel{255, 190, 145};
constexpr Rgb kToggleOn{145, 207, 255}, kToggleOff{170, 181, 198};
constexpr Rgb kHint{155, 169, 192}, kRamColour{170, 187, 210}, kExplanation{145, 162, 187}, kTextureHint{210, 185, 135},
    kFooter{140, 154, 177};
constexpr Rgb kHeader{177, 194, 218}, kActionName{218, 227, 241}, kBoxText{235, 241, 251}, kStripe{27, 34, 49},
    kCaptureFill{70, 55, 35}, kCaptureBorder{255, 190, 105};
constexpr Rgb kTrack{83, 98, 124}, kTrackFilled{102, 174, 255}, kKnob{230, 240, 255};

// Language indexes 5, 6 and 12 take Han characters from the Korean, Japanese and Traditional
// Chinese faces; any other index uses Simplified Chinese.
WindowFont cjk_face(int language) {
  switch (language) {
    case 5: return WindowFont::Korean;
    case 6: return WindowFont::Japanese;
    case 12: return WindowFont::TraditionalChinese;
    default: return WindowFont::SimplifiedChinese;
  }
}

// Semibold stays off in every style made here.
TextStyle style(int size, Rgb colour, Align align = Align::Centre, bool wrap = false) {
  TextStyle t;
  t.size = size;
  t.colour = colour;
  t.align = align;
  t.wrap = wrap;
  return t;
}

// Always passes two ints; a format with one conversion ignores the second. Output is cut at 255
// characters.
std::string format(const char* f, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, f, a, b);
  return text;
}

// Binds one painter and the menu for a single paint; its coordinates are the same ones click
// hit-tests, so moving a control means changing both files.
class Canvas {
 public:
  // The painter's Han face follows the same clamped language index that picks the label tables.
  Canvas(SDL_Surface* s, const Menu& m) : p(s, cjk_face(language(m))), m(m), lang(language(m)) {}

  // t is the row top shared with click's arrow tests; the value text sits left of x 407, starting
  // 2 pixels higher.
  void arrow_row(int t, const std::string& value) {
    p.text(value, 285, t - 2, 407, t + 32, style(15, kValue));
    p.round_box(416, t, 454, t + 32, 10, kArrowFill, kControlBorder);
    p.text("<", 416, t, 454, t + 32, style(19, kValue));
    p.round_box(466, t, 504, t + 32, 10, kArrowFill, kControlBorder);
    p.text(">", 466, t, 504, t + 32, style(19, kValue));
  }
  // The triangle points up while the list is open.
  void mark(int l, int t, int r, int b, bool open) { p.triangle(l, t, r, b, 14, open, kValue); }
  void button(int l, int t, int r, int b, int n, bool on) {
    p.round_box(l, t, r, b, n, on ? kOnFill : kControlFill, on ? kOnBorder : kControlBorder);
  }

  // Background, panel, title, language button, five tabs with the current one highlighted, and the
  // footer; label indexes 2 to 5 and 22 name the tabs.
  void frame() {
    const PcMenuState& s = m.state;
    p.fill(0, 0, 560, 620, kBackground);
    p.round_box(10, 10, 550, 610, 18, kPanelFill, kPanelBorder);
    p.text(kLabels[lang][0], 32, 26, 365, 68, style(24, kValue, Align::Left));
    p.round_box(382, 31, 526, 66, 10, kControlFill, kListBorder);
    p.text(kLanguageNames[std::clamp(s.language, 0, 12)], 390, 31, 498, 66, style(14, kControlText));
    mark(498, 31, 520, 66, m.language_dropdown);
    const int lefts[5] = {12, 120, 228, 336, 444};
    const int labels[5] = {2, 3, 4, 5, 22};
    for (int i = 0; i < 5; ++i) {
      bool current = m.section == i;
      p.round_box(lefts[i], 83, lefts[i] + 104, 123, 9, current ? kSelectedFill : kControlFill,
                  current ? kSelectedBorder : kControlBorder);
      p.text(kLabels[lang][labels[i]], lefts[i], 83, lefts[i] + 104, 123, style(15, kControlText));
    }
    p.text(kLabels[lang][1], 35, 586, 525, 608, style(12, kFooter));
  }

  void video() {
    const PcMenuState& s = m.state;
    p.text(kLabels[lang][6], 44, 148, 385, 176, style(16, kSectionLabel, Align::Left));
    arrow_row(183, format("%d x %d", s.width, s.height));
    p.text(kLabels[lang][7], 44, 235, 385, 263, style(16, kSectionLabel, Align::Left));
    // Finds where the stored value sits in the walk order; an unlisted value shows position 0's
    // label.
    int position = 0;
    const int order[10] = {0, 9, 8, 7, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 10; ++i)
      if (order[i] == s.internal_resolution) position = i;
    arrow_row(270, kInternalResolution[lang][position]);
    p.text(kLabels[lang][21], 44, 300, 385, 328, style(16, kSectionLabel, Align::Left));
    arrow_row(332, format("%d FPS", s.frame_cap));
    button(44, 375, 516, 419, 10, s.fullscreen);
    p.text(kLabels[lang][s.fullscreen ? 9 : 8], 44, 375, 516, 419, style(15, kButtonLabel));
    button(44, 430, 516, 474, 10, s.always_on_top);
    p.text(kLabels[lang][s.always_on_top ? 10 : 11], 44, 430, 516, 474, style(15, kButtonLabel));
    p.text(kLabels[lang][20], 35, 493, 525, 522, style(12, kHint));
  }

  void audio() {
    const PcMenuState& s = m.state;
    p.text(kLabels[lang][12], 50, 160, 415, 192, style(17, kSectionLabel, Align::Left));
    p.text(format("%d%%", s.volume), 420, 160, 510, 192, style(16, kValue, Align::Right));
    // Knob centre from the volume, the inverse of volume_at: 100 gives 58 + 100 * 444 / 200 = 280,
    // and the filled part of the track runs from 58 to the knob.
    int x = 58 + std::clamp(s.volume, 0, 200) * 444 / 200;
    p.fill(58, 216, 502, 220, kTrack);
    p.fill(58, 216, x, 220, kTrackFilled);
    p.ellipse(x - 8, 210, x + 8, 226, kKnob);
    button(44, 272, 516, 320, 10, false);
    // Muted picks a different label and a warmer colour.
    p.text(kLabels[lang][s.muted ? 14 : 13], 44, 272, 516, 320, style(15, s.muted ? kMutedLabel : kButtonLabel));
    button(44, 340, 516, 384, 10, false);
    p.text(kLabels[lang][15], 58, 340, 285, 384, style(14, kControlText, Align::Left));
    p.text(kGameLanguageNames[std::clamp(s.game_language, 0, 11)], 298, 340, 478, 384,
           style(14, kControlText, Align::Right));
    mark(480, 340, 502, 384, m.game_language_dropdown);
    p.text(kLabels[lang][16], 35, 395, 525, 422, style(12, kHint));
  }

  void controls() {
    const PcMenuState& s = m.state;
    // Preset 0 lights for any value not above 0, so exactly one of the two buttons is lit.
    button(44, 143, 272, 173, 8, s.controller_preset <= 0);
    p.text(kPresetNames[0], 44, 143, 272, 173, style(13, kButtonLabel));
    button(288, 143, 516, 173, 8, s.controller_preset > 0);
    p.text(kPresetNames[1], 288, 143, 516, 173, style(13, kButtonLabel));
    p.text(kControlHeaders[lang][0], 155, 177, 327, 198, style(12, kHeader));
    p.text(kControlHeaders[lang][1], 331, 177, 515, 198, style(12, kHeader));
    // Sixteen rows 22 pixels tall ending at 221 + 22 j, so row j covers the y range that click
    // maps to action j; odd rows get a stripe.
    for (int j = 0; j < 16; ++j) {
      int b = 221 + 22 * j;
      if (j % 2 == 1) p.fill(38, b - 21, 522, b, kStripe);
      p.text(kControlActions[j], 46, b - 21, 148, b, style(13, kActionName, Align::Left));
      // The box being captured gets the capture colours, and its text asks for input.
      bool key_capture = m.capture_device == 1 && m.capture_action == j;
      bool pad_capture = m.capture_device == 2 && m.capture_action == j;
      p.round_box(155, b - 20, 327, b - 1, 5, key_capture ? kCaptureFill : kControlFill,
                  key_capture ? kCaptureBorder : kControlBorder);
      p.text(keyboard_text(m, j), 159, b - 20, 323, b - 1, style(12, kBoxText));
      p.round_box(331, b - 20, 515, b - 1, 5, pad_capture ? kCaptureFill : kControlFill,
                  pad_capture ? kCaptureBorder : kControlBorder);
      p.text(controller_text(m, j), 335, b - 20, 511, b - 1, style(12, kBoxText));
    }
  }

  void overlay() {
    const PcMenuState& s = m.state;
    // The five toggles in the same order and with the same tops and bottoms as click's pointer
    // table.
    const bool values[5] = {s.metrics_enabled, s.metric_fps, s.metric_one_percent_low, s.metric_game_speed,
                            s.metric_frametime_graph};
    const int tops[5] = {144, 199, 247, 295, 343}, bottoms[5] = {190, 241, 289, 337, 385};
    for (int i = 0; i < 5; ++i) {
      int l = 44, t = tops[i], r = 516, b = bottoms[i];
      button(l, t, r, b, 9, values[i]);
      p.text(kOverlayLabels[lang][i], l + 14, t, r - 115, b, style(15, kButtonLabel, Align::Left));
      // The bool picks index 0 or 1 of the toggle labels.
      p.text(kToggleLabels[lang][values[i]], r - 108, t, r - 14, b,
             style(14, values[i] ? kToggleOn : kToggleOff, Align::Right));
    }
    p.text(kOverlayLabels[lang][5], 44, 395, 516, 421, style(15, kSectionLabel, Align::Left));
    button(44, 426, 516, 470, 8, false);
    p.text(kOverlayPositions[lang][std::clamp(s.overlay_position, 0, 3)], 58, 426, 482, 470,
           style(15, kControlText));
    mark(480, 426, 502, 470, m.overlay_position_dropdown);
  }

  void system(int ram_gb) {
    const PcMenuState& s = m.state;
    p.text(kLabels[lang][23], 44, 148, 390, 176, style(16, kSectionLabel, Align::Left));
    arrow_row(183, format("%d GB", s.memory_limit_gb));
    // With the memory known, the text gets the total and a second figure: 4 below the total above
    // 6 GB, else 2, so 16 GB gives 12.
    std::string ram = ram_gb > 0 ? format(kRamText, ram_gb, ram_gb > 6 ? ram_gb - 4 : 2) : kRamUnknownText;
    p.text(ram, 48, 232, 510, 302, style(14, kRamColour, Align::Left, true));
    p.text(kThresholdText, 48, 306, 510, 382, style(13, kExplanation, Align::Left, true));
    button(44, 397, 516, 443, 10, s.low_vram_profile);
    p.text(kLabels[lang][24], 58, 397, 394, 443, style(15, kButtonLabel, Align::Left));
    p.text(kToggleLabels[lang][s.low_vram_profile ? 1 : 0], 400, 397, 502, 443, style(14, kToggleOn, Align::Right));
    p.text(kAstcText, 48, 455, 510, 520, style(13, kExplanation, Align::Left, true));
    p.text(kLabels[lang][25], 35, 535, 525, 560, style(12, kTextureHint));
  }

  // Drawn after the tab so open lists cover it; rows match click's list tests: 20 pixels from y
  // 386, 27 from 472 and 27 from 68.
  void lists() {
    const PcMenuState& s = m.state;
    auto row = [&](int l, int t, int r, int b, int n, bool current, const char* text, int size) {
      p.round_box(l, t, r, b, n, current ? kSelectedFill : kControlFill, current ? kSelectedBorder : kListBorder);
      p.text(text, l, t, r, b, style(size, kControlText));
    };
    if (m.section == 1 && m.game_language_dropdown)
      for (int i = 0; i < 12; ++i)
        row(44, 386 + 20 * i, 516, 406 + 20 * i, 6, s.game_language == i, kGameLanguageNames[i], 14);
    if (m.section == 3 && m.overlay_position_dropdown)
      for (int i = 0; i < 4; ++i)
        row(44, 472 + 27 * i, 516, 499 + 27 * i, 5, s.overlay_position == i, kOverlayPositions[lang][i], 13);
    // The language list is drawn last, over the others, in any section.
    if (m.language_dropdown)
      for (int i = 0; i < 13; ++i)
        row(382, 68 + 27 * i, 526, 95 + 27 * i, 6, s.language == i, kLanguageNames[i], 14);
  }

  Painter p;
  const Menu& m;
  int lang;
};

}  // namespace

// A full repaint every time: frame, then the current section, with none for a section outside
// 0..4, then the open lists.
void paint(SDL_Surface* s, const Menu& m, int ram_gb) {
  Canvas c(s, m);
  c.frame();
  switch (m.section) {
    case 0: c.video(); break;
    case 1: c.audio(); break;
    case 2: c.controls(); break;
    case 3: c.overlay(); break;
    case 4: c.system(ram_gb); break;
    default: break;
  }
  c.lists();
}

}  // namespace nx::plat::qs
