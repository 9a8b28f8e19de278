// Every Quick Settings row that changes a setting, changed with the keys as a user
// would through the whole overlay frame, puts the change into "pc-settings.ini": after
// each change the file read again by the settings loader into a fresh record holds the
// menu's record, and exactly the row's keys changed in it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/menu.h"
#include "overlay/option_rows.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_vk.h"
#include "platform/os/input/input.h"
#include "platform/os/settings/pc_settings.h"
#include "tests/overlay/menu_driver.h"
#include "tests/support/child.h"

namespace nx::overlay {
namespace {

constexpr int kVkReturn = 0x0D, kVkLeft = 0x25, kVkRight = 0x27, kVkDown = 0x28;
// A row whose change is a key capture: Enter, then a key of the numeric pad (none of
// them is bound by default).
constexpr int kCapture = -1;
constexpr int kNumpad0 = 0x60;

std::string g_ini;
int g_saves = 0;

// The host as the platform is: the record converted and held to its ranges, then the
// file replaced.
void save(const Settings& s, bool save) {
  if (!save) return;
  plat::PcMenuState p = plat::from_overlay_settings(s);
  plat::clamp_live_settings(p);
  EXPECT_TRUE(plat::write_pc_settings_file(g_ini, p));
  ++g_saves;
}

// "key=value" lines of a settings file.
std::map<std::string, std::string> entries(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

void keys(const std::vector<int>& vks) {
  for (int vk : vks) {
    key_event(vk, kKeyNone, true);
    key_event(vk, kKeyNone, false);
  }
  test::settle_frames();
}

// The tab shown with its first row focused: a controller tab switch focuses it.
bool to_tab(int tab) {
  constexpr u64 kL = 1ull << 6, kR = 1ull << 7;
  if (shown_tab() == tab) test::press_pad(kR);
  for (int i = 0; i < 8 && shown_tab() != tab; ++i) test::press_pad(kL);
  return shown_tab() == tab && rows::focused_index() == 0;
}

// One row: the key that changes it, and the file's keys that change with it. The
// opposite key then changes it back (the same keys change again); a capture is not
// undone.
struct Row {
  int key;
  std::vector<std::string> changes;
};

std::vector<Row> binding_rows(const std::string& prefix, const std::string& mask) {
  std::vector<Row> rows;
  // From the layout's default: the next input, but for the last action the one before
  // (the next would wrap to 0, which the file already holds).
  for (int i = 0; i < 16; ++i) rows.push_back({i < 15 ? kVkRight : kVkLeft, {prefix + std::to_string(i), mask}});
  return rows;
}

std::vector<Row> tab_rows(int tab) {
  switch (tab) {
    case 0:
      return {{kVkRight, {"aspect_ratio", "width"}}, {kVkRight, {"width", "height"}},
              {kVkRight, {"fullscreen"}},            {kVkRight, {"always_on_top"}},
              {kVkRight, {"internal_resolution"}},   {kVkRight, {"upscaler"}},
              {kVkRight, {"fsr_sharpness"}},         {kVkRight, {"antialiasing"}},
              {kVkRight, {"anisotropy"}},            {kVkRight, {"vsync"}},
              {kVkRight, {"frame_cap"}}};
    case 1:
      return {{kVkRight, {"volume"}},
              {kVkRight, {"muted"}},
              {kVkRight, {"audio_mode"}},
              {kVkLeft, {"stereo_separation"}},
              {kVkRight, {"game_language"}}};
    case 2: {
      std::vector<Row> rows = {{kVkRight, {"keyboard_separate"}},
                               {kVkRight, {"player_device_0"}},
                               {kVkRight, {"player_device_1"}},
                               {kVkRight, {"player_device_2"}},
                               {kVkRight, {"player_device_3"}},
                               {kVkRight, {}},  // the controller shown: not a setting
                               {kVkRight, {"controller_preset"}},
                               {kVkRight, {"button_icons"}},
                               {kVkLeft, {"rumble"}}};
      for (const Row& r : binding_rows("controller_", "controller_custom_mask")) rows.push_back(r);
      for (int i = 0; i < 16; ++i) rows.push_back({kCapture, {"keyboard_" + std::to_string(i)}});
      return rows;
    }
    case 3:
      return {{kVkRight, {"metrics_enabled"}},  {kVkRight, {"metric_fps"}},
              {kVkRight, {"metric_one_percent_low"}}, {kVkRight, {"metric_game_speed"}},
              {kVkRight, {"metric_frametime_graph"}}, {kVkRight, {"overlay_position"}}};
    default:
      return {{kVkRight, {"language"}}, {kVkRight, {"memory_limit_gb"}}, {kVkRight, {"low_vram_profile"}},
              {kVkRight, {}}};  // Quit game: Left and Right do nothing
  }
}

struct FileCheck {
  std::string before;

  // The file now: read again into a fresh record, it is the menu's record; the keys
  // whose values changed since the last look are `want`.
  void expect(const std::string& where, const std::vector<std::string>& want, int saves_before) {
    plat::PcMenuState fresh;
    ASSERT_TRUE(plat::parse_pc_settings_file(g_ini, fresh)) << where;
    plat::PcMenuState menu = plat::from_overlay_settings(live_settings());
    plat::clamp_live_settings(menu);
    EXPECT_EQ(plat::format_pc_settings(fresh), plat::format_pc_settings(menu)) << where << ": the file lost a change";
    EXPECT_TRUE(fresh == menu) << where;
    const std::string text = nx::test::read_file(g_ini);
    const auto old = entries(before), now = entries(text);
    std::set<std::string> changed;
    for (const auto& [k, v] : now)
      if (!old.count(k) || old.at(k) != v) changed.insert(k);
    EXPECT_EQ(changed, std::set<std::string>(want.begin(), want.end())) << where;
    if (!want.empty()) {
      EXPECT_GT(g_saves, saves_before) << where << ": changed, not saved";
    }
    before = text;
  }
};

TEST(QuickSettingsFile, EveryRowsChangeIsInTheFileAfterARestart) {
  nx::test::TempDir dir;
  g_ini = dir / "pc-settings.ini";
  ensure_context();
  // The record a previous run left, with every dependent row enabled: metrics shown, FSR
  // chosen, stereo output, a windowed 1280 x 720.
  plat::PcMenuState start;
  plat::clamp_live_settings(start);
  start.width = 1280;
  start.height = 720;
  start.metrics_enabled = true;
  ASSERT_TRUE(plat::write_pc_settings_file(g_ini, start));
  Host host;
  host.changed = save;
  host.window_size_available = true;
  host.on_top_available = true;
  init(host, plat::to_overlay_settings(start));
  if (!is_open()) toggle();
  test::settle_frames();
  FileCheck file{nx::test::read_file(g_ini)};

  // Each row from the one focused (`first` its place on the page): its change, then
  // the change back.
  int captures = 0;  // each capture binds a key of its own
  const auto sweep = [&](const std::vector<Row>& rows, size_t first, const std::string& what) {
    for (size_t r = 0; r < rows.size(); ++r) {
      if (rows::focused_index() != int(first + r)) keys({kVkDown});
      const std::string where = what + " row " + std::to_string(first + r);
      ASSERT_EQ(rows::focused_index(), int(first + r)) << where << ": the keys did not reach it";
      int saves = g_saves;
      if (rows[r].key == kCapture) {
        keys({kVkReturn, kNumpad0 + captures++});
        file.expect(where + " (key capture)", rows[r].changes, saves);
        continue;
      }
      keys({rows[r].key});
      file.expect(where, rows[r].changes, saves);
      saves = g_saves;
      keys({rows[r].key == kVkRight ? kVkLeft : kVkRight});
      file.expect(where + " (back)", rows[r].changes, saves);
    }
  };
  for (int tab = 0; tab < menu_tab_count(); ++tab) {
    ASSERT_TRUE(to_tab(tab)) << "tab " << tab;
    sweep(tab_rows(tab), 0, "tab " + std::to_string(tab));
  }

  // The other players' controllers: the controller shown stepped on to Pad 2, 3, 4,
  // each with its bindings, which the file keeps per player.
  constexpr size_t kShownPad = 5, kFirstBinding = 9;
  for (int player = 1; player <= 3; ++player) {
    ASSERT_TRUE(to_tab(2));
    for (size_t r = 0; r < kShownPad; ++r) keys({kVkDown});
    ASSERT_EQ(rows::focused_index(), int(kShownPad));
    keys({kVkRight});  // the next controller: the menu keeps the one shown
    for (size_t r = kShownPad; r + 1 < kFirstBinding; ++r) keys({kVkDown});
    const std::string p = std::to_string(player);
    sweep(binding_rows("pad_" + p + "_", "pad_mask_" + p), kFirstBinding, "pad " + std::to_string(player + 1));
  }
  // Pad 1 shown again, as the menu started.
  ASSERT_TRUE(to_tab(2));
  for (size_t r = 0; r < kShownPad; ++r) keys({kVkDown});
  keys({kVkRight});
}

}  // namespace
}  // namespace nx::overlay
