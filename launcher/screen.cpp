// One launcher frame: background, title, navigation column, status block, the current
// page or the setup's card, button hints and the pad and keyboard shortcuts.
#include "launcher/screen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/state.h"
#include "overlay/imgui_compat.h"
#include "overlay/option_rows.h"
#include "overlay/outside_text.h"
#include "overlay/overlay.h"
#include "overlay/overlay_ui.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "runtime/log.h"

namespace nx::launcher {

// UI scale set from the window height at the start of each screen() call; every size in this file
// is a base size times it, for example a 64 * g_k navigation entry.
float g_k = 1.0f;

namespace {

// Set by focus_page_rows and consumed at the start of the next screen() call, before the page
// draws.
bool g_focus_rows = false;

namespace ui = overlay::ui;
namespace rows = overlay::rows;

// Windows virtual keys the shortcuts read.
constexpr int kVkBack = 0x08, kVkEscape = 0x1B, kVkRight = 0x27, kVkF5 = 0x74;
// Controller buttons, bits of the overlay's mask.
constexpr std::uint64_t kPadB = 1ull << 1, kPadL = 1ull << 6, kPadR = 1ull << 7, kPadPlus = 1ull << 10;

// The progress card shows for a running setup job or for the page tour's sample card.
bool job_shown(State& s) { return s.job.running.load() != 0 || s.demo_job; }

// Also resets browse_target, so a browse started on the old page does not carry over. i indexes
// kPageNames, so it must be 0..5.
void switch_page(State& s, int i) {
  s.page.store(i);
  s.browse_target = 0;
  log("launcher: page %s", kPageNames[i]);
}

// Two vertical gradients meet at mid-height (background to border, then back to background). A
// glow is then drawn as a 64-segment triangle fan: its centre swings between 0.44 and 0.80 of the
// width, and its alpha fades from 30/255 at the centre to 0 at a radius of 0.6 * height.
void background(float width, float height) {
  const ui::Theme& t = ui::theme();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const float mid = height * 0.5f;
  list->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(width, mid), t.background, t.background, t.border, t.border);
  list->AddRectFilledMultiColor(ImVec2(0, mid), ImVec2(width, height), t.border, t.border, t.background,
                                t.background);
  const float time = float(ImGui::GetTime());
  const ImVec2 c(width * (0.62f + 0.18f * std::sin(0.3f * time)), height * 0.42f);
  const float r = 0.6f * height;
  const ImU32 inner = ui::fade(t.accent2, 30.f / 255.f), outer = ui::fade(t.accent2, 0.f);
  constexpr int kSegments = 64;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Reserves 64 triangles of 3 indices and 64 rim vertices plus the centre; the writes below must
  // match these counts exactly.
  list->PrimReserve(kSegments * 3, kSegments + 1);
  // base is the index the centre vertex receives; each PrimWriteVtx advances _VtxCurrentIdx by
  // one.
  const ImDrawIdx base = ImDrawIdx(list->_VtxCurrentIdx);
  list->PrimWriteVtx(c, uv, inner);
  for (int i = 0; i < kSegments; ++i) {
    const float a = 2.f * 3.14159265f * float(i) / kSegments;
    list->PrimWriteVtx(ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a)), uv, outer);
  }
  for (int i = 0; i < kSegments; ++i) {
    list->PrimWriteIdx(base);
    list->PrimWriteIdx(ImDrawIdx(base + 1 + i));
    // The modulo closes the fan: the last triangle joins rim vertex 63 back to rim vertex 0.
    list->PrimWriteIdx(ImDrawIdx(base + 1 + (i + 1) % kSegments));
  }
}

// The label upper-cased (ASCII letters only), at most 63 bytes.
std::string nav_label(const char* text) {
  // The three spaces indent the left-aligned text from the entry's edge, and count toward the
  // 63-byte limit.
  std::string s = "   ";
  s += text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (s.size() > 63) s.resize(63);
  return s;
}

// A run ends when was_running (last frame's value) is true and the job is no longer running. A
// changed started_ns also counts as a start, which catches runs that began and ended between
// frames. Failure sets a notice. Success sets a notice, requests play outside configuration mode
// and returns to page 0.
void job_end(State& s, bool& was_running) {
  // A run that started and ended between two frames (a kit that fails at once) ends here
  // all the same.
  static std::uint64_t seen_start = 0;
  // The tour's sample card sets started_ns too, but it is not a real run.
  if (s.job.started_ns != seen_start && !s.demo_job) {
    seen_start = s.job.started_ns;
    was_running = true;
  }
  const bool running = s.job.running.load() != 0;
  if (was_running && !running) {
    refresh_status();
    const int code = s.job.exit_code.load();
    if (code != 0) {
      // A nonzero exit after a cancel request is reported as a cancel.
      s.notice = s.job.cancel_requested.load() ? "Setup cancelled." : "Setup failed.";
      log("launcher: setup %s (exit %d)", "failed", code);
    } else {
      // A kit can end well without leaving a game behind: the status then says why.
      if (s.status.code == 0)
        s.notice = "Your game is set up.";
      else
        s.notice.clear();
      log("launcher: setup %s (exit %d)", "finished", 0);
      // show()'s loop acts on the request once no job or update is busy and the status reads
      // ready.
      if (!s.config_mode) s.play_requested.store(true);
      s.page.store(0);
      // The Game files entry keeps the keyboard focus until the rows take it: following
      // it meanwhile would switch straight back to that page.
      s.hold_frames = 3;
      focus_page_rows();
    }
  }
  was_running = running;
}

// Six entries, each 64 * g_k tall, are stacked from y. Moving focus onto an entry switches to its
// page; activating it also moves focus into the page's rows. While a job is shown, every entry
// except the current page's is disabled.
void navigation(State& s, float x, float y, float width) {
  const ui::Theme& t = ui::theme();
  const float entry_h = 64 * g_k;
  const int page = s.page.load();
  const bool busy = job_shown(s);
  const bool menu_open = overlay::is_open();
  bool any_focused = false;
  ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
  for (int i = 0; i < 6; ++i) {
    const ImVec2 min(x, y + i * entry_h), max(x + width, y + (i + 1) * entry_h);
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID(i);
    // Each entry keeps its own eased highlight under its PushID, rising toward 1 on the current
    // page and falling toward 0 elsewhere.
    const float h = ui::eased(ImGui::GetID("hl"), i == page ? 1.f : 0.f, 14.f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A highlight that has fully faded is not drawn.
    if (h > 0.01f) {
      list->AddRectFilled(min, max, ui::fade(t.accent, 0.16f * h), 10 * g_k);
      list->AddRectFilled(min, ImVec2(min.x + 5 * g_k, max.y), ui::fade(t.accent, h), 3 * g_k);
    }
    const bool disabled = busy && i != page;
    if (disabled) ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(i == page ? t.text : t.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(ui::fade(t.accent, 0.10f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::ColorConvertU32ToFloat4(ui::fade(t.accent, 0.20f)));
    ImGui::PushFont(ui::title());
    // The title font is drawn at 0.62 of its size for the labels; the scale is restored before any
    // other item.
    ImGui::SetWindowFontScale(0.62f);
    const std::string label = nav_label(lt(i));
    // A focus request is consumed only on the current page's entry, and only while the overlay
    // menu is closed.
    if (i == page && !menu_open && s.focus_nav) {
      ImGui::SetKeyboardFocusHere();
      s.focus_nav = false;
    }
    bool activated = ImGui::Button(label.c_str(), ImVec2(width, entry_h));
    ImGui::SetWindowFontScale(1.f);
    ImGui::PopFont();
    ImGui::PopStyleColor(4);
    if (disabled) ImGui::EndDisabled();
    const bool focused = ImGui::IsItemFocused();
    // 1.86 activates buttons from the keyboard with Space only: Enter too.
    if (focused && !disabled && overlay::compat::nav_cursor_visible() &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
      activated = true;
    any_focused = any_focused || focused;
    // The page is read again because an earlier entry in this loop may have switched it.
    // hold_frames stops an entry that still holds focus from pulling back to its page.
    if (focused && i != s.page.load() && s.hold_frames == 0) switch_page(s, i);
    if (activated) {
      if (i != s.page.load()) switch_page(s, i);
      focus_page_rows();
    }
    // No focus ring is drawn while the overlay menu is open.
    if (focused && !menu_open) list->AddRect(min, max, ui::fade(t.accent, 0.9f), 10 * g_k, 0, 2.5f * g_k);
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  // Read by shortcuts, and by screen() when the menu closes, to decide where focus goes.
  s.nav_focused = any_focused;
}

// The dot colour and headline come from status.code: 0 is ready, 2 needs rebuilding, anything else
// is not set up. Below them, the notice shows if one is set, otherwise the status message.
void status_block(State& s, float height, float wrap_x) {
  const ui::Theme& t = ui::theme();
  // The block sits 136 * g_k above the bottom of the screen.
  const float y = height - 136 * g_k;
  const ImU32 dot = s.status.code == 0 ? t.good : s.status.code == 2 ? t.warning : t.bad;
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(64 * g_k, y + 15 * g_k), 7 * g_k, dot);
  ImGui::SetCursorScreenPos(ImVec2(82 * g_k, y));
  const LauncherText text = s.status.code == 0   ? LauncherText::GameFilesReady
                            : s.status.code == 2 ? LauncherText::NeedsBuildingAgain
                                                 : LauncherText::NotSetUp;
  ImGui::TextUnformatted(lt(text));
  // Text leaves the cursor at the window's left edge, so x is set again for the second line.
  ImGui::SetCursorScreenPos(ImVec2(82 * g_k, ImGui::GetCursorScreenPos().y));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(t.text_dim));
  // The wrap position is window-local, so the window's x is subtracted from the screen-space
  // wrap_x.
  ImGui::PushTextWrapPos(wrap_x - ImGui::GetWindowPos().x);
  ImGui::TextUnformatted(overlay::clean_text(s.notice.empty() ? s.status.message : s.notice, 512, true).c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Back stores exit code -1, and screen() shows this card only for codes of 1 or more, so the Files
// page returns.
void error_card(State& s) {
  const ui::Theme& t = ui::theme();
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(t.bad));
  ImGui::TextUnformatted("The setup stopped with an error:");
  ImGui::PopStyleColor();
  std::vector<std::string> lines;
  {
    // The lines are copied under the job's lock, and the drawing below works on that copy.
    std::lock_guard lock(s.job.mutex);
    lines = s.job.last_lines;
  }
  // The kit's own lines, each on one line of the card (cut with "..."; the log has them
  // whole): a carriage-return progress bar is one line of thousands of characters.
  const float room = ImGui::GetContentRegionAvail().x;
  for (const std::string& line : lines) ImGui::TextUnformatted(overlay::fit_line(line, room).c_str());
  ImGui::Dummy(ImVec2(0, 20 * g_k));
  ImGui::BeginChild("##failed", ImVec2(0, 200 * g_k), false, overlay::compat::kChildNavFlattened);
  rows::begin("##failed", 200 * g_k);
  if (rows::action(lt(LauncherText::Back), "", "Check the folders and try again.", true, false))
    s.job.exit_code.store(-1);
  rows::end();
  ImGui::EndChild();
}

// Play is enabled only when status.code is 0; its request is acted on by show()'s loop. While not
// ready, an extra row leads to the Game files page.
void page_play(State& s, float h) {
  const bool ready = s.status.code == 0;
  rows::begin("##play", h);
  rows::section(lt(LauncherText::Tessarine));
  if (!ready) rows::disable_next();
  if (rows::action(lt(LauncherText::Play), lt(ready ? LauncherText::Start : LauncherText::SetUpFirst),
                   ready ? "Start Tarrowfell Orbel." : "Your game files aren't set up yet: open Game files.", true,
                   ready))
    s.play_requested.store(true);
  if (!ready && rows::action(lt(LauncherText::SetUpGameFiles), "",
                             "Pick your ExeFS and RomFS folders and set the game up.", true, false)) {
    switch_page(s, 1);
    focus_page_rows();
  }
  rows::section(lt(LauncherText::About));
  rows::action(lt(LauncherText::Version), "0.6.0",
               "Tessarine, a static recompilation of Tarrowfell Orbel (1.0.0 / 1.2.1) for PC. Nothing of the game "
               "ships with it: it's set up from your own copy.",
               true, false);
  rows::end();
}

// profile_dialog runs every frame, so its modal stays drawn; open_profiles is true only on the
// click frame.
void page_settings(float h) {
  rows::begin("##settings", h);
  rows::section(lt(LauncherText::Settings));
  const bool open_profiles =
      rows::action("Profiles", "", "Create and select local profiles and set their names or JPEG icons.", true, false);
  // Clamped to 0..12 because it indexes the rows of kAspectText.
  const int lang = std::clamp(overlay::menu_language(), 0, 12);
  const char* choices[3] = {kAspectText[lang][2], "21:9", "32:9"};
  int aspect = overlay::aspect_ratio();
  // The overlay's ratio is set only when the choice changed.
  if (rows::choice(kAspectText[lang][0], &aspect, choices, 3, 0, kAspectText[lang][1], true))
    overlay::set_aspect_ratio(aspect);
  if (rows::action(lt(LauncherText::OpenSettings), "",
                   "Display, graphics, audio, controls and the overlay: the same settings as the in-game menu (F1, "
                   "or Minus + Plus held). Saved in pc-settings.ini.",
                   true, true))
    overlay::toggle();
  rows::end();
  profile_dialog(open_profiles);
}

// Each toggle calls switch_mod at once. Refresh replaces the whole list with a new read of the
// folder.
void page_mods(State& s, float h) {
  rows::begin("##mods", h);
  rows::section(lt(LauncherText::Mods));
  if (s.mods.empty())
    rows::action("No mods yet", "",
                 "Put each mod in a folder of its own in the mods folder. A mod holds a romfs folder (romfs/, or "
                 "contents/<title id>/romfs/ as the console's mods come).",
                 true, false);
  for (std::size_t i = 0; i < s.mods.size(); ++i) {
    Mod& m = s.mods[i];
    // The ID keeps rows apart when two mods share a name.
    ImGui::PushID(int(i));
    bool on = m.enabled;
    if (rows::toggle(m.name.c_str(), &on, true,
                     "Its files go over the game's. Mods load in name order; the first with a file wins. Applies "
                     "the next time the game starts."))
      switch_mod(m, on);
    ImGui::PopID();
  }
  rows::section(lt(LauncherText::Folder));
  if (rows::action(lt(LauncherText::OpenModsFolder), "", "Add, remove or rename mods there.", true, false))
    plat::open_folder(plat::data_root() + "/mods");
  if (rows::action(lt(LauncherText::Refresh), "", "Read the mods folder again.", true, false)) s.mods = list_mods();
  rows::end();
}

// The flag is read by show()'s loop, which ends the process.
void page_quit(State& s, float h) {
  rows::begin("##quit", h);
  rows::section(lt(LauncherText::Quit));
  if (rows::action(lt(LauncherText::QuitTessarine), "", "Close the launcher.", true, false))
    s.quit_requested.store(true);
  rows::end();
}

// pressed holds the buttons that are down now but were not last frame; for example, prev 0b0010
// and now 0b0110 give 0b0100. prev_pad is updated before the early return, so a press made while
// the menu is open does not fire after it closes.
void shortcuts(State& s) {
  const std::uint64_t buttons = overlay::pad_buttons();
  const std::uint64_t pressed = buttons & ~s.prev_pad;
  s.prev_pad = buttons;
  // No shortcut acts while the overlay menu, a popup or a text field takes input.
  if (overlay::is_open() || overlay::compat::any_popup_open() || ImGui::GetIO().WantTextInput) return;
  const bool back = (pressed & kPadB) || ImGui::IsKeyPressed(kVkEscape, false) || ImGui::IsKeyPressed(kVkBack, false);
  if (s.nav_focused && (overlay::compat::right_pressed() || ImGui::IsKeyPressed(kVkRight, false))) {
    // The page's first row, not whichever row the library's own move would find beside
    // the entry.
    overlay::compat::cancel_nav_move();
    focus_page_rows();
  } else if (!s.nav_focused && back) {
    if (s.browse_target != 0) {
      s.browse_target = 0;
      focus_page_rows();
    } else {
      s.focus_nav = true;
    }
  }
  const bool busy = job_shown(s);
  if ((pressed & (kPadL | kPadR)) && !busy) {
    const int page = s.page.load();
    // (page + 5) % 6 steps back by one with wrap-around: L on page 0 gives 5, and R on page 5
    // gives 0.
    const int next = (pressed & kPadR) ? (page + 1) % 6 : (page + 5) % 6;
    s.page.store(next);
    s.browse_target = 0;
    s.focus_nav = true;
    // Stops the previously focused entry from switching back before focus reaches the new one.
    s.hold_frames = 3;
    log("launcher: page %s", kPageNames[next]);
  }
  // Plus or F5 asks to play only when the game is ready and no job is shown.
  if (((pressed & kPadPlus) || ImGui::IsKeyPressed(kVkF5, false)) && s.status.code == 0 && !busy)
    s.play_requested.store(true);
}

}  // namespace

// Only sets a flag; the first row is focused at the start of the next frame.
void focus_page_rows() { g_focus_rows = true; }

// shown eases toward the job's progress while it runs and jumps to it otherwise. The caption and
// start time are copied under the job's lock. For example, shown 0.624 prints 62%, and 125 seconds
// elapsed print 2:05.
void progress_card(ImDrawList* list, ImVec2 min, ImVec2 max) {
  static float shown = 0;
  // Expects g to hold a state; screen() checks that before drawing this card.
  State& s = *g.load(std::memory_order_acquire);
  const ui::Theme& t = ui::theme();
  list->AddRectFilled(min, max, t.panel2, 14 * g_k);
  list->AddRect(min, max, ui::fade(t.accent, 0.55f), 14 * g_k, 0, 1.5f * g_k);
  const float progress = s.job.progress.load();
  shown = s.job.running.load() ? ui::approach(shown, progress, 5) : progress;

  const char* title = "Setting up your game";
  const float title_size = 46 * g_k;
  const ImVec2 ts = ui::title()->CalcTextSizeA(title_size, FLT_MAX, 0, title);
  const float title_y = min.y + 36 * g_k;
  list->AddText(ui::title(), title_size, ImVec2((min.x + max.x - ts.x) / 2, title_y), t.accent, title);
  const float bar_y = title_y + ts.y + 30 * g_k;
  ui::progress_bar(list, ImVec2(min.x + 48 * g_k, bar_y), ImVec2(max.x - 48 * g_k, bar_y + 24 * g_k), shown, 1);

  std::string caption;
  std::uint64_t started = 0;
  {
    std::lock_guard lock(s.job.mutex);
    caption = s.job.caption;
    started = s.job.started_ns;
  }
  const std::uint64_t now = plat::monotonic_ns();
  // Elapsed time is 0 before a start time is set, or if the clock reads earlier than it.
  const std::uint64_t seconds = started != 0 && now > started ? (now - started) / 1'000'000'000ull : 0;
  // The percentage and the time always show: the kit's caption gives way, cut to fit.
  char figures[64];
  std::snprintf(figures, sizeof figures, "   %d%%   %d:%02d", int(shown * 100 + 0.5f), int(seconds / 60),
                int(seconds % 60));
  const float body_size = 26 * g_k;
  // room is the card width less the two 48 * g_k margins and the figures' width, clamped at 0 so
  // that the figures always fit.
  const float room = (max.x - min.x) - 96 * g_k - ui::body()->CalcTextSizeA(body_size, FLT_MAX, 0, figures).x;
  const std::string line = overlay::fit_line(caption, std::max(room, 0.f), ui::body(), body_size) + figures;
  const ImVec2 cs = ui::body()->CalcTextSizeA(body_size, FLT_MAX, 0, line.c_str());
  const float caption_y = bar_y + 24 * g_k + 26 * g_k;
  list->AddText(ui::body(), body_size, ImVec2((min.x + max.x - cs.x) / 2, caption_y), t.text_muted, line.c_str());
  const char* note =
      "This happens once, and again only after an update that needs it. It takes about 15 minutes.";
  const float note_size = 23.4f * g_k;
  const ImVec2 ns = ui::body()->CalcTextSizeA(note_size, FLT_MAX, 0, note);
  list->AddText(ui::body(), note_size, ImVec2((min.x + max.x - ns.x) / 2, caption_y + cs.y + 16 * g_k),
                ui::mix(t.text_dim, t.text_muted, 0.4f), note);
}

// Per frame, in order: hold_frames counts down, the scale is set, pending row focus and picked
// folders are applied, job_end runs, and the background is drawn. Then the faded-in window draws
// the title, navigation, status, the page or job card and the hints, and shortcuts read input
// last.
void screen(float width, float height) {
  static bool was_running = false;
  static bool menu_was_open = false;
  State* sp = g.load(std::memory_order_acquire);
  if (!sp) return;
  State& s = *sp;
  // A value of 3, set at the end of one frame, blocks focus-follows-page in the next two frames
  // and allows it from the third.
  if (s.hold_frames >= 1) --s.hold_frames;
  g_k = ui::scale_for(height);
  const float k = g_k;
  if (g_focus_rows) {
    g_focus_rows = false;
    rows::focus_first();
  }

  // take_picked_folders does nothing while a setup job runs, so folders picked then wait in State.
  take_picked_folders(s);
  job_end(s, was_running);
  background(width, height);

  // The window fades in over 350 ms after show() and slides up from 20 * k below; at 175 ms the
  // smoothstep input is 0.5.
  const double since = double(plat::monotonic_ns() - s.shown_ns);
  const float e = ui::smoothstep(float(std::min(since / 350'000'000.0, 1.0)));
  ImGuiStyle& style = ImGui::GetStyle();
  const float alpha = style.Alpha;
  // The previous alpha is restored after End, so the fade affects only this window.
  style.Alpha = e;
  const bool menu_open = overlay::is_open();
  ImGui::SetNextWindowPos(ImVec2(0, (1 - e) * 20 * k));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  // Focus returns to the launcher when the menu has just closed or when no window has focus.
  if (!menu_open && (menu_was_open || !ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow)))
    ImGui::SetNextWindowFocus();
  // After the menu closes, focus goes back to where it was: the page's rows or the navigation
  // entry.
  if (!menu_open && menu_was_open) {
    if (!s.nav_focused) focus_page_rows();
    else s.focus_nav = true;
  }
  menu_was_open = menu_open;
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoBackground);
  const ui::Theme& t = ui::theme();
  const float top = ImGui::GetWindowPos().y;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float title_size = ui::title()->FontSize * ImGui::GetIO().FontGlobalScale * 1.25f;
  list->AddText(ui::title(), title_size, ImVec2(56 * k, top + 44.8f * k), t.accent, "TESSARINE");
  const float sub_y = top + 44.8f * k + title_size;
  const char* subtitle = s.config_mode ? "Tarrowfell Orbel  -  Configuration" : "Tarrowfell Orbel";
  list->AddText(ImVec2(56 * k, sub_y), t.text_muted, subtitle);
  const float nav_top = sub_y + ImGui::GetFontSize() + 40 * k;
  // The column is at least 300 * k wide, or 24% of the screen width if that is wider.
  const float nav_w = std::max(300 * k, 0.24f * width);
  navigation(s, 56 * k, nav_top, nav_w);
  status_block(s, height, 56 * k + nav_w);

  const float left = 56 * k + nav_w + 48 * k;
  const ImVec2 area(width - left - 56 * k, height - nav_top - 126 * k);
  ImGui::SetCursorScreenPos(ImVec2(left, nav_top));
  const int page = s.page.load();
  // The error card shows only for exit codes of 1 or more, when no cancel was requested, and only
  // on the Files page.
  const bool failed = s.job.exit_code.load() >= 1 && !s.job.cancel_requested.load() && page == 1;
  if (job_shown(s) || failed) {
    ImGui::BeginChild("##job", area, false, overlay::compat::kChildNavFlattened);
    if (job_shown(s)) {
      const ImVec2 min = ImGui::GetCursorScreenPos();
      // The progress card is 300 * k tall; the Cancel row starts 30 * k below it.
      const ImVec2 max(min.x + area.x, min.y + 300 * k);
      progress_card(ImGui::GetWindowDrawList(), min, max);
      ImGui::SetCursorScreenPos(ImVec2(min.x, max.y + 30 * k));
      rows::begin("##cancel", ImGui::GetContentRegionAvail().y);
      if (rows::action(lt(LauncherText::Cancel), "",
                       "Stop the setup. What it finished is kept, and it carries on from there next time.", true,
                       false))
        s.job.cancel();
      rows::end();
    } else {
      error_card(s);
    }
    ImGui::EndChild();
  } else {
    ImGui::BeginChild("##page", area, false, overlay::compat::kChildNavFlattened);
    const float h = ImGui::GetContentRegionAvail().y;
    // Page 5, and any other value, draws Quit.
    switch (page) {
      case 0: page_play(s, h); break;
      case 1: page_files(); break;
      case 2: page_settings(h); break;
      case 3: page_mods(s, h); break;
      case 4: page_updates(k); break;
      default: page_quit(s, h); break;
    }
    ImGui::EndChild();
  }
  const ui::Hint hints[5] = {{"A", lt(LauncherText::Select)},
                             {"B", lt(LauncherText::Back)},
                             {"L", nullptr},
                             {"R", lt(LauncherText::Pages)},
                             {"+", lt(LauncherText::PlayHint)}};
  ui::hints(ImGui::GetWindowDrawList(), width / 2, height - 39.2f * k, 34 * k, hints, 5, 1);
  ImGui::End();
  style.Alpha = alpha;
  // Shortcuts run after the window is drawn, so nav_focused and the popup state are this frame's
  // values.
  shortcuts(s);
}

}  // namespace nx::launcher
