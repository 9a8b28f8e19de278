// Every row of every Quick Settings page that changes a setting hands the changed record
// on to be saved, and the pad's A and B do in the menu what their labels say.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/menu.h"
#include "overlay/option_rows.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_vk.h"
#include "platform/os/input/input.h"
#include "tests/overlay/menu_driver.h"

namespace nx::overlay {
namespace {

constexpr int kVkLeft = 0x25, kVkRight = 0x27, kVkDown = 0x28;

int g_saves = 0;
Settings g_saved;

void record_save(const Settings& s, bool save) {
  if (!save) return;
  g_saves += 1;
  g_saved = s;
}

struct Page : test::MenuDriver {
  explicit Page(const Settings& given) : MenuDriver(given, record_save, true, true) {}
  // The page `tab` with its first row focused.
  void open(int tab) { focus(tab, 1); }
};

// Right, else Left, on each row of each page, from the defaults and from a record whose
// dependent rows are all enabled (metrics shown, FSR chosen, stereo audio).
TEST(OverlayMenuSaves, EveryRowsChangeIsSaved) {
  Settings shown;
  shown.metrics_enabled = true;
  shown.upscaler = 1;
  shown.audio_mode = 0;
  shown.fullscreen = false;
  for (const Settings& given : {Settings(), shown}) {
    Page p(given);
    int changed_rows = 0;
    for (int tab = 0; tab < menu_tab_count(); ++tab) {
      p.open(tab);
      for (int row = 0; row < 60; ++row) {
        const ImGuiID at = GImGui->NavId;
        for (int vk : {kVkRight, kVkLeft}) {
          const Settings before = live_settings();
          const int saves = g_saves;
          p.tap(vk);
          if (live_settings() == before) continue;
          changed_rows += vk == kVkRight;
          EXPECT_GT(g_saves, saves) << "tab " << tab << " row " << row << ": changed, not saved";
          EXPECT_EQ(g_saved, live_settings()) << "tab " << tab << " row " << row << ": saved another record";
        }
        p.tap(kVkDown);
        if (GImGui->NavId == at) break;  // the page's last row
      }
    }
    EXPECT_GT(changed_rows, 20) << "the sweep reached the pages' rows";
  }
}

// The whole overlay frame with the pad as the poller hands it over: A (bit 0) activates
// the focused row, B (bit 1) closes the menu.
TEST(OverlayMenuSaves, PadAActivatesTheRowAndBClosesTheMenu) {
  ensure_context();
  Host host;
  host.changed = [](const Settings& s, bool save) {
    if (save) g_saves += 1, g_saved = s;
  };
  host.on_top_available = true;
  Settings given;
  given.fullscreen = false;
  init(host, given);
  if (!is_open()) toggle();
  test::settle_frames();
  for (int i = 0; i < 8 && shown_tab() != 0; ++i) test::press_pad(1ull << 6);  // L: the tab before
  ASSERT_EQ(shown_tab(), 0);
  // Down to the Video page's full-screen row.
  const std::string fullscreen = "Fill the whole screen. F11 also switches it.";
  for (int i = 0; i < 10 && rows::shown_description() != fullscreen; ++i) {
    key_event(kVkDown, kKeyDown, true);
    key_event(kVkDown, kKeyDown, false);
    test::settle_frames();
  }
  ASSERT_EQ(rows::shown_description(), fullscreen);
  const int saves = g_saves;
  test::press_pad(1ull << 0);
  EXPECT_TRUE(is_open()) << "A closed the menu";
  EXPECT_TRUE(live_settings().fullscreen) << "A did not switch the focused row";
  EXPECT_GT(g_saves, saves);
  test::press_pad(1ull << 0);
  EXPECT_FALSE(live_settings().fullscreen);
  test::press_pad(1ull << 1);
  EXPECT_FALSE(is_open()) << "B left the menu open";
}

// The focused row's description is drawn in the menu's language: the full-screen row in
// English, Japanese, Simplified and Traditional Chinese.
TEST(OverlayMenuSaves, TheFocusedRowIsDescribedInTheMenusLanguage) {
  const struct {
    int language;
    const char* text;
  } cases[] = {
      {0, "Fill the whole screen. F11 also switches it."},
      {6, "画面全体に表示します。F11 キーでも切り替えられます。"},
      {11, "填满整个屏幕。也可按 F11 切换。"},
      {12, "填滿整個螢幕。也可按 F11 切換。"},
  };
  for (const auto& c : cases) {
    Settings given;
    given.language = c.language;
    given.fullscreen = false;
    Page p(given);
    p.open(0);
    for (int i = 0; i < 6 && rows::shown_description() != std::string(c.text); ++i) p.tap(kVkDown);
    EXPECT_EQ(rows::shown_description(), std::string(c.text)) << "language " << c.language;
  }
}

}  // namespace
}  // namespace nx::overlay
