// The Quick Settings menu in a headless Dear ImGui context with a driven clock: the
// device swap and binding mask rules, rows driven by keys, tab switches from the
// keyboard, key capture through the whole frame, and quitting from the menu.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "overlay/imgui_compat.h"
#include "overlay/menu.h"
#include "overlay/menu_text.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/overlay_ui.h"
#include "overlay/option_rows.h"
#include "overlay/overlay_vk.h"
#include "platform/os/input/input.h"
#include "platform/os/file_stream.h"
#include "platform/os/plat.h"
#include "tests/overlay/menu_driver.h"
#include "tests/support/wait.h"

namespace nx::overlay {
namespace {

constexpr int kVkReturn = 0x0D, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
constexpr int kVideo = 0, kControls = 2, kSystem = 4;

int g_saves = 0;

void count_save(const Settings&, bool save) { g_saves += save ? 1 : 0; }

struct Menu : test::MenuDriver {
  explicit Menu(const Settings& given, bool window_size = true) : MenuDriver(given, count_save, window_size, false) {}
};

TEST(OverlayMenu, DeviceSwapGivesTheOtherPlayerThePreviousDevice) {
  struct Case {
    int p1, p2, give_p2, want_p1;
  } cases[] = {
      {2, 3, 2, 3},  // player 2 was on pad 1: player 1 gets it
      {2, 0, 2, 1},  // player 2 was Automatic: player 1 gets None
      {2, 1, 2, 1},  // player 2 had None
      {4, 2, 4, 2},  // a pad taken from player 1 hands over the keyboard
      {2, 3, 5, 2},  // a device nobody held moves nobody
      {2, 3, 0, 2},  // Automatic is shared
  };
  for (const Case& c : cases) {
    Settings s;
    s.player_device[0] = c.p1;
    s.player_device[1] = c.p2;
    assign_device(s, 1, c.give_p2);
    EXPECT_EQ(s.player_device[1], c.give_p2);
    EXPECT_EQ(s.player_device[0], c.want_p1) << c.p1 << " " << c.p2 << " " << c.give_p2;
  }
}

TEST(OverlayMenu, BindingBackToTheLayoutDefaultClearsItsBit) {
  for (int slot : {0, 2}) {
    Settings s;
    s.controller_preset = 1;
    set_binding(s, slot, 3, 12);
    const u32 mask = slot == 0 ? s.controller_custom_mask : s.pad_mask[slot];
    EXPECT_EQ(mask, 1u << 3);
    EXPECT_EQ(controller_binding_for_slot(s, u64(slot), 3), 12);
    set_binding(s, slot, 3, default_controller_binding(3, 1));
    EXPECT_EQ(slot == 0 ? s.controller_custom_mask : s.pad_mask[slot], 0u);
    // Unmasked, the binding follows a later layout change.
    s.controller_preset = 0;
    EXPECT_EQ(controller_binding_for_slot(s, u64(slot), 3), 3);
  }
  Settings s;
  set_binding(s, 4, 0, 1);
  set_binding(s, 0, 16, 1);
  EXPECT_EQ(s, Settings()) << "out-of-range slots and actions change nothing";
}

TEST(OverlayMenu, SharpnessIsShownInvertedAndRightLowersTheStoredValue) {
  Settings given;
  given.fsr_sharpness = 25;
  Menu m(given);
  m.focus(kVideo, 6);  // aspect, size, fullscreen, on top, internal, upscaling, sharpness
  const int saves = g_saves;
  m.tap(kVkRight);
  EXPECT_EQ(m.s().fsr_sharpness, 20) << "175 % shown, 180 % after Right";
  EXPECT_EQ(g_saves, saves + 1) << "saved at once";
  m.tap(kVkLeft);
  m.tap(kVkLeft);
  EXPECT_EQ(m.s().fsr_sharpness, 30);
}

TEST(OverlayMenu, ACustomWindowSizeIsAFifthEntryThatChangesNothing) {
  Settings given;
  given.width = 1000;
  given.height = 700;
  Menu m(given);
  m.focus(kVideo, 1);
  EXPECT_EQ(m.s().width, 1000);
  EXPECT_EQ(m.s().height, 700);
  m.tap(kVkLeft);
  EXPECT_EQ(m.s().width, 2560) << "left of the fifth entry is the fourth size";
  EXPECT_EQ(m.s().height, 1440);
}

TEST(OverlayMenu, AspectChangeMovesTheWindowSizeAlong) {
  Settings given;
  given.width = 1600;
  given.height = 900;
  Menu m(given);
  m.focus(kVideo, 0);
  m.tap(kVkLeft);  // 16:9 wraps to 32:9
  EXPECT_EQ(m.s().aspect_ratio, 2);
  EXPECT_EQ(m.s().width, 3200);
  EXPECT_EQ(m.s().height, 900);
}

// What the row list drew in the last frame, from its draw list: the section title on its
// top line and the rows below it (left of the scroll bar), counting only vertices inside
// their command's clip rectangle; and where the focused row is.
struct ListShot {
  float scroll = -1;
  ImVec2 corner;  // the list's top left
  int title_glyphs = 0;
  float title_bottom = 0;
  float rows_top = 1e9f, focus_top = 1e9f;
};

ListShot list_shot() {
  ListShot shot;
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string(w->Name).find("/##rows_") != std::string::npos) list = w;
  if (!list) return shot;
  shot.scroll = list->Scroll.y;
  shot.corner = list->Pos;
  const float top = list->Pos.y, line = ImGui::GetFontSize();
  const float bar = list->Pos.x + list->Size.x - list->ScrollbarSizes.x;
  if (GImGui->NavWindow == list) shot.focus_top = ImGui::WindowRectRelToAbs(list, list->NavRectRel[0]).Min.y;
  auto rgb = [](ImU32 c) { return c & 0x00FFFFFFu; };
  std::set<unsigned> title_vertices;
  const ImDrawList& dl = *list->DrawList;
  for (const ImDrawCmd& cmd : dl.CmdBuffer)
    for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
      const unsigned at = cmd.VtxOffset + dl.IdxBuffer[int(i)];
      const ImDrawVert& v = dl.VtxBuffer[int(at)];
      const ImVec4& clip = cmd.ClipRect;
      if (v.pos.x < clip.x || v.pos.x > clip.z || v.pos.y < clip.y || v.pos.y > clip.w) continue;
      if (rgb(v.col) == rgb(ui::kTheme.accent2) && v.pos.y < top + line) {
        title_vertices.insert(at);
        shot.title_bottom = std::max(shot.title_bottom, v.pos.y);
      } else if (rgb(v.col) != rgb(ui::kTheme.accent2) && v.pos.x < bar) {
        shot.rows_top = std::min(shot.rows_top, v.pos.y);
      }
    }
  shot.title_glyphs = int(title_vertices.size() / 4);
  return shot;
}

int letters(const char* text) {
  int n = 0;
  for (const char* c = text; *c; ++c) n += *c != ' ';
  return n;
}

TEST(OverlayMenu, ALongPageKeepsItsSectionTitleAboveTheScrolledRows) {
  Menu m{Settings()};
  const int controller = letters(header_text(0, 1)), keyboard = letters(header_text(0, 0));
  ASSERT_NE(controller, keyboard);
  // Opening on the first row shows the list's top, with the title above that row.
  m.focus(kControls, 0);
  ListShot shot = list_shot();
  EXPECT_EQ(shot.scroll, 0);
  EXPECT_EQ(shot.title_glyphs, controller);
  // Down until the keyboard's title is held, then up until the pad's is again: on every
  // step nothing is drawn over the title and the focused row is below it.
  struct Phase {
    int key, glyphs;
    const char* where;
  } phases[] = {{kVkDown, keyboard, "down to the keyboard keys"}, {kVkUp, controller, "up to the pad bindings"}};
  for (const Phase& phase : phases) {
    int presses = 0;
    for (; presses < 60; ++presses) {
      m.tap(phase.key);
      shot = list_shot();
      ASSERT_GE(shot.rows_top, shot.title_bottom) << phase.where << " " << presses << ": a row is drawn over the title";
      ASSERT_GE(shot.focus_top, shot.title_bottom) << phase.where << " " << presses << ": the focused row is under it";
      ASSERT_LT(shot.focus_top, 720) << phase.where << ": no row is focused";
      if (shot.scroll > 0 && shot.title_glyphs == phase.glyphs) break;
    }
    EXPECT_LT(presses, 60) << phase.where << ": the section title never came whole onto the top line";
  }
  // A click on the title does not reach the row under it.
  const Settings before = m.s();
  compat::queue_mouse_move(shot.corner.x + 40, shot.corner.y + 4);
  compat::queue_mouse_button(0, true);
  compat::queue_mouse_button(0, false);
  for (int i = 0; i < 6; ++i) m.frame();
  EXPECT_EQ(m.s(), before);
}

// Keys one event a frame, as a burst of keys reaches the menu through the frame.
void burst(Menu& m, const std::vector<int>& vks) {
  for (int vk : vks)
    for (bool down : {true, false}) {
      compat::queue_key(vk, down);
      m.frame();
    }
  for (int i = 0; i < 4; ++i) m.frame();
}

// The setting of each tab's first row.
int first_row_value(const Settings& s, int tab) {
  const int values[5] = {s.aspect_ratio, s.volume, s.keyboard_separate, s.metrics_enabled, s.language};
  return values[tab];
}

TEST(OverlayMenu, TabsSwitchFromTheKeyboardAndDownLandsOnTheFirstRow) {
  Menu m{Settings()};
  m.focus(kVideo, 0);
  // Up from a row reaches the shown tab's own header (the library would pick the
  // nearest one); Left and Right move along the headers, the tab follows a frame later,
  // and Down, even right behind, lands on the first row of the tab it follows.
  struct Step {
    std::vector<int> keys;
    int tab;
  } steps[] = {
      {{kVkUp, kVkRight, kVkDown}, 1},
      {{kVkUp, kVkRight, kVkDown}, 2},
      {{kVkUp, kVkRight, kVkRight, kVkDown}, 4},
      {{kVkUp, kVkLeft, kVkDown}, 3},
      {{kVkUp, kVkLeft, kVkLeft, kVkLeft, kVkDown}, kVideo},
  };
  for (const Step& step : steps) {
    burst(m, step.keys);
    ASSERT_EQ(m.frame(), step.tab);
    const int before = first_row_value(m.s(), step.tab);
    burst(m, {kVkRight});
    EXPECT_NE(first_row_value(m.s(), step.tab), before) << "tab " << step.tab << ": the first row has no focus";
    burst(m, {kVkLeft});
    EXPECT_EQ(first_row_value(m.s(), step.tab), before) << "tab " << step.tab << ": Left did not go back";
  }
  // The second Down moves on within the page: Player 1 on Controls.
  burst(m, {kVkUp, kVkRight, kVkRight, kVkDown, kVkDown, kVkRight});
  EXPECT_EQ(m.frame(), 2);
  EXPECT_EQ(m.s().player_device[0], 1) << "the second row of Controls has no focus";
}

// The whole overlay frame, as the presenter builds it, with keys as the window sends
// them: all the keys of one burst arrive before the frame that reads them.
struct Overlay {
  explicit Overlay(const Settings& given) {
    ensure_context();
    Host host;
    host.changed = [](const Settings&, bool save) { g_saves += save ? 1 : 0; };
    init(host, given);
    if (!is_open()) toggle();
    settle();
  }
  static void settle() {
    for (int i = 0; i < 6 || compat::presses_waiting() > 0; ++i) build_frame(1280, 720);
  }
  static void key(int vk, bool down) { key_event(vk, Key(vk == kVkEscape ? kKeyEscape : kKeyNone), down); }
  static void burst(const std::vector<int>& vks) {
    for (int vk : vks) {
      key(vk, true);
      key(vk, false);
    }
    settle();
  }
  // Controls, with the first keyboard row focused.
  static bool to_first_key_row() {
    for (int i = 0; i < 8 && shown_tab() != 2; ++i) {
      plat::PadState pad;
      pad.buttons = 1ull << 7;  // R
      filter_pad(pad);
      settle();
      pad.buttons = 0;
      filter_pad(pad);
      settle();
    }
    const std::string want = "Select, then press the key for this action. Esc cancels.";
    for (int i = 0; i < 40 && rows::shown_description() != want; ++i) burst({kVkDown});
    return shown_tab() == 2 && rows::shown_description() == want;
  }
};

TEST(OverlayMenu, KeyCaptureTakesTheKeysAfterTheActivatingKeyInOneBurst) {
  struct Case {
    int key;
    int want;
    const char* what;
  } cases[] = {
      {'Q', 'Q', "a letter after Enter is the new key"},
      {kVkEscape, 0x5A, "Esc after Enter cancels the capture and keeps the menu open"},
  };
  for (const Case& c : cases) {
    Settings given;
    given.keyboard[0] = 0x5A;
    Overlay o(given);
    ASSERT_TRUE(Overlay::to_first_key_row()) << rows::shown_description();
    Overlay::burst({kVkReturn, c.key});
    EXPECT_TRUE(is_open()) << c.what;
    EXPECT_EQ(capture_slot(), -1) << c.what;
    EXPECT_EQ(live_settings().keyboard[0], c.want) << c.what;
  }
  Overlay::burst({kVkEscape});
  EXPECT_FALSE(is_open()) << "Esc without a capture closes the menu";
}

TEST(OverlayMenu, EveryTableTextIsInTheAtlas) {
  ensure_context();
  ImFont* body = ui::body();
  ASSERT_NE(body, nullptr);
  std::string texts;
  for (int lang = 0; lang < kMenuLanguages; ++lang) {
    const Labels& l = labels_for(lang);
    for (const char* t : l.text) texts += t;
    for (int i = 0; i < 14; ++i)
      for (const char* (*table)(int, int) : {common_text, aspect_text, internal_text, audio_text, input_text,
                                             header_text, overlay_label, position_text, direction_text})
        texts += table(lang, i);
    texts += anisotropy_toast(lang);
    texts += language_name(lang);
    texts += quit_armed_text(lang);
    for (int i = 0; i < 5; ++i) texts += hint_label(lang, i);
    for (const char* t : rows::toggle_texts::values[lang]) texts += t;
    for (int i = 0; i < kDescriptionCount; ++i) texts += translated_desc(description_english(i), lang);
  }
  for (int i = 0; i < 12; ++i) texts += game_language_name(i);
  std::string missing;
  const char* at = texts.c_str();
  while (*at) {
    unsigned c = 0;
    at += ImTextCharFromUtf8(&c, at, nullptr);
    if (c >= 0x20 && !body->FindGlyphNoFallback(ImWchar(c)) && missing.find(std::to_string(c)) == std::string::npos)
      missing += " U+" + std::to_string(c);
  }
  EXPECT_TRUE(missing.empty()) << missing;
}

// System: language, memory threshold, low VRAM profile, then Quit game.
constexpr int kQuitRow = 3;

// The quitting menu runs in a fork of this process, with the Dear ImGui context and its
// font atlas made here first: re-run from the start, each child built the atlas again,
// seconds of glyph rasterizing (much more under AddressSanitizer) per test.
void quit_test_style() {
  GTEST_FLAG_SET(death_test_style, "fast");
  ensure_context();
}

TEST(OverlayMenuDeathTest, TwoPressesWithinFourSecondsQuit) {
  quit_test_style();
  EXPECT_EXIT(
      {
        Menu m{Settings()};
        m.focus(kSystem, kQuitRow);
        m.tap(kVkReturn);
        m.frame(-1, 3.5f);
        m.tap(kVkReturn);  // within 4 s
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(OverlayMenuDeathTest, APressAfterFourSecondsOnlyRearms) {
  quit_test_style();
  EXPECT_EXIT(
      {
        Menu m{Settings()};
        m.focus(kSystem, kQuitRow);
        m.tap(kVkReturn);
        m.frame(-1, 4.1f);
        m.tap(kVkReturn);  // more than 4 s later: armed again, not quitting
        std::fputs("still running\n", stderr);
        m.tap(kVkReturn);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "still running");
}

// A stream whose writes block until released: a guest save in progress. `got` keeps
// every byte the stream was handed.
struct SlowFile {
  std::mutex m;
  std::condition_variable cv;
  bool writing = false, released = false;
  std::string got;
};

// The quit promises the save reached the file before the process ends. So the line is
// written by the write itself, after its bytes arrived and before it returns: a quit
// that does not wait ends the process first and the line never comes. A line written
// after write_at returns could come after the quit's exit on a busy machine.
TEST(OverlayMenuDeathTest, QuitWaitsForAFileWriteInProgress) {
  quit_test_style();
  EXPECT_EXIT(
      {
        static SlowFile slow;
        static std::atomic<std::uint32_t> quitter{0};
        cookie_io_functions_t io{};
        io.write = [](void* c, const char* data, size_t n) -> ssize_t {
          auto* s = static_cast<SlowFile*>(c);
          std::unique_lock<std::mutex> lock(s->m);
          s->writing = true;
          s->cv.notify_all();
          s->cv.wait(lock, [&] { return s->released; });
          s->got.append(data, n);
          const std::string line = "the file holds [" + s->got + "]\n";
          std::fputs(line.c_str(), stderr);  // unbuffered: out before the write returns
          return ssize_t(n);
        };
        io.seek = [](void*, off64_t* pos, int) -> int {
          *pos = 0;
          return 0;
        };
        FILE* f = fopencookie(&slow, "w", io);
        std::thread([f] { plat::write_at(f, 0, "save", 4); }).detach();
        {
          std::unique_lock<std::mutex> lock(slow.m);
          slow.cv.wait(lock, [] { return slow.writing; });
        }
        Menu m{Settings()};
        m.focus(kSystem, kQuitRow);
        m.tap(kVkReturn);
        // The write goes on once the quitting thread sleeps, in the quit's wait (or after
        // a second, well inside the 2 s the quit waits at most).
        quitter = plat::current_thread_id();
        std::thread([] {
          nx::test::wait_until([] { return nx::test::thread_sleeps(quitter); }, 1000);
          std::lock_guard<std::mutex> lock(slow.m);
          slow.released = true;
          slow.cv.notify_all();
        }).detach();
        m.tap(kVkReturn);
        std::exit(3);
      },
      testing::ExitedWithCode(0), "the file holds \\[save\\]\n");
}

}  // namespace
}  // namespace nx::overlay
