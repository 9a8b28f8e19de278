// The Quick Settings menu over the demo's frame loop on a private display: F1 opens it,
// keys sent with xdotool change rows that land in "pc-settings.ini" (the aspect with its
// toast, VSync, the frame cap, a key binding), every tab is read back from the screen in
// four menu languages, and Esc closes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

constexpr u32 kW = 1600, kH = 900;
// The menu's box at this height (scale 900 / 1080): 1250 wide, centred, 22 rows shorter
// than the screen at each end once it has risen into place.
constexpr u32 kMenuX0 = 175, kMenuX1 = 1425, kMenuY0 = 18;

// The menu's title row at its right end, where the close button is.
constexpr u32 kCloseX0 = 1280, kCloseY0 = kMenuY0 + 6, kCloseY1 = kMenuY0 + 64;

// The theme's accent (#FF5EA8) over the menu's panel: strongly red, some blue, little green.
bool accent_like(const u8* p) { return p[0] > 170 && p[1] < 150 && p[2] > 90 && p[0] > p[2]; }
// The row labels' near-white text.
bool text_like(const u8* p) { return p[0] > 170 && p[1] > 170 && p[2] > 170; }

class DemoMenuRun {
 public:
  DemoMenuRun() {
    write_game_data(dir_.path());
    // The metrics panel, when switched on, in the top right corner, where it meets the menu.
    write_file(dir_.path() + "/pc-settings.ini",
               "width=" + std::to_string(kW) + "\nheight=" + std::to_string(kH) + "\noverlay_position=1\n");
    // The menu is what these runs look at: the game's image is stretched plainly. FSR's
    // two compute passes over the whole window took most of the game's processor time
    // on the CPU driver, and the upscaler has tests of its own.
    program_ = std::make_unique<Background>(
        std::vector<std::string>{NX_ORBEL_PATH, "--play"},
        std::vector<std::string>{"NX_DATA_ROOT=" + dir_.path(), "NX_DEMO_SCENARIO=frames", "NX_FSR=0"});
  }
  // The program's log beside the run's own, for a look at a failure.
  void keep_log(const std::string& name) const {
    if (const char* at = std::getenv("NX_LOG")) write_file(std::string(at) + "." + name + ".log", log());
  }
  std::string log() const { return read_file(dir_.path() + "/nx.log"); }
  std::string settings() const { return read_file(dir_.path() + "/pc-settings.ini"); }
  int poll() { return program_->poll(); }
  // The game window once it presents; "" when the program ended.
  std::string window() {
    std::string id;
    eventually([&] {
      if (poll() >= 0) return true;
      id = find_window({.title = "Tarrowfell Orbel", .pid = program_->pid()});
      return !id.empty() && log().find("nvn: present #1") != std::string::npos;
    });
    return poll() >= 0 ? std::string() : id;
  }
  // Counts of `part` in the log so far.
  size_t count(const std::string& part) const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  bool wait_log(const std::string& part, size_t at_least = 1) {
    return eventually([&] { return poll() >= 0 || count(part) >= at_least; }) && count(part) >= at_least;
  }
  // Waits for every line to be in the settings file at once.
  bool wait_settings(const std::vector<std::string>& lines) {
    return eventually([&] {
      const std::string text = "\n" + settings();
      return std::all_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return text.find("\n" + l + "\n") != std::string::npos; });
    });
  }

 private:
  TempDir dir_;
  std::unique_ptr<Background> program_;
};

// Keys typed into the focused game window. Sent to a named window instead they are
// synthetic events without time stamps, and the toolkit takes a release followed at once
// by a press of the same key for a held key's repeat: a quick burst loses presses.
// One xdotool run focuses and types (its commands run in order): a test sends some
// hundred batches, and each process started costs a loaded machine a tenth of a second.
void keys(const std::string& id, const std::vector<std::string>& names) {
  std::vector<std::string> args = {"windowfocus", "--sync", id, "key"};
  args.insert(args.end(), names.begin(), names.end());
  ASSERT_EQ(run_child("xdotool", args).code, 0);
}

// Pixels of [x0, x1) x [y0, y1) that differ between two pictures of the screen.
u32 differing(const Picture& a, const Picture& b, u32 x0, u32 x1, u32 y0, u32 y1) {
  if (a.width != b.width || a.height != b.height) return ~0u;
  u32 n = 0;
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])) > 24) {
          ++n;
          break;
        }
  return n;
}

// Rows filled with the accent's tint: a key capture's row pulses so while it waits.
u32 tinted_rows(const Picture& p) {
  u32 n = 0;
  for (u32 y = 120; y < kH - 80; ++y)
    for (u32 x = kMenuX0 + 40; x < kMenuX0 + 600; ++x) {
      const u8* c = p.at(x, y);
      n += c[0] > 70 && c[0] > c[1] + 30 && c[0] > c[2];
    }
  return n;
}

// A horizontal run of accent pixels on row y inside the menu, at least `min_length` long.
struct Run {
  u32 y = 0, x0 = 0, x1 = 0;
  u32 length() const { return x1 - x0; }
};

std::vector<Run> accent_runs(const Picture& p, u32 y, u32 min_length) {
  std::vector<Run> runs;
  u32 x = kMenuX0;
  while (x < kMenuX1) {
    if (!accent_like(p.at(x, y))) {
      ++x;
      continue;
    }
    const u32 start = x;
    while (x < kMenuX1 && accent_like(p.at(x, y))) ++x;
    if (x - start >= min_length) runs.push_back({y, start, x});
  }
  return runs;
}

// What one tab shows: the accent bar along the menu's top, the selected tab's underline
// below the headers, and the focused row's accent box with its label inside, as the
// first row of the page.
struct TabShot {
  Run underline, box_top, box_bottom;
  u32 thick = 0;
  std::string why;

  bool read(const Picture& p) {
    why.clear();
    underline = box_top = box_bottom = {};
    thick = 0;
    if (p.width != kW || p.height != kH) return fail("screen " + std::to_string(p.width));
    for (u32 x : {kMenuX0 + 40, kW / 2, kMenuX1 - 40})
      if (!accent_like(p.at(x, kMenuY0 + 1))) return fail("no accent bar at x " + std::to_string(x));
    // The underline: the first accent run below the title that is header-sized (the
    // title's own strokes are shorter, a row's box edge longer).
    underline = {};
    for (u32 y = kMenuY0 + 8; y < 260 && underline.y == 0; ++y)
      for (const Run& r : accent_runs(p, y, 30))
        if (r.length() < 400) {
          underline = r;
          break;
        }
    if (underline.y == 0) return fail("no underline");
    // A focused header's underline is drawn thicker.
    thick = 0;
    while (underline.y + thick < kH && accent_like(p.at(centre(), underline.y + thick))) ++thick;
    // The focused row's box: its top and bottom edges are accent runs as wide as the
    // rows' column.
    box_top = box_bottom = {};
    for (u32 y = underline.y + 6; y < kH - 80 && box_bottom.y == 0; ++y) {
      const std::vector<Run> runs = accent_runs(p, y, 400);
      if (runs.empty()) continue;
      if (box_top.y == 0)
        box_top = runs[0];
      else if (y > box_top.y + 20)
        box_bottom = runs[0];
      else
        box_top.y = y;  // the edge is more than one pixel thick
    }
    if (box_bottom.y == 0) return fail("no focused row");
    const u32 row_h = box_bottom.y - box_top.y;
    // Above the first row there is at most a section title; the second row sits a
    // whole row lower.
    if (2 * (box_top.y - underline.y) > 3 * row_h)
      return fail("the focused row is not the first (" + std::to_string(box_top.y - underline.y) +
                  " below the underline, rows " + std::to_string(row_h) + " high)");
    u32 text = 0;
    for (u32 y = box_top.y + 4; y + 4 < box_bottom.y; ++y)
      for (u32 x = box_top.x0 + 8; x < box_top.x0 + box_top.length() / 2; ++x) text += text_like(p.at(x, y)) ? 1 : 0;
    if (text < 20) return fail("no label in the focused row");
    return true;
  }
  bool fail(const std::string& w) {
    why = w;
    return false;
  }
  // A header holds the focus: its underline is the thicker one and no row's box shows
  // (Up from a header reaches the close button, which has neither).
  bool on_header() const { return underline.y != 0 && thick >= 4 && box_top.y == 0; }
  u32 centre() const { return (underline.x0 + underline.x1) / 2; }
};

// A toast in the screen's lower right corner: the panel colour #1C1642 right of an
// accent stripe, with text between them.
bool toast_shown(const Picture& p, std::string& why) {
  if (p.width != kW || p.height != kH) return false;
  for (u32 y = kH - 40; y < kH - 30; ++y) {
    const u8* c = p.at(kW - 40, y);
    if (std::abs(c[0] - 0x1C) > 12 || std::abs(c[1] - 0x16) > 12 || std::abs(c[2] - 0x42) > 12) {
      why = "no panel colour at the right end";
      return false;
    }
  }
  const u32 y = kH - 36;
  u32 stripe = 0;
  for (u32 x = kW - 40; x > kW / 2 && stripe == 0; --x)
    if (accent_like(p.at(x, y))) stripe = x;
  if (stripe == 0) {
    why = "no accent stripe";
    return false;
  }
  u32 text = 0;
  for (u32 ty = kH - 60; ty < kH - 30; ++ty)
    for (u32 x = stripe + 4; x < kW - 40; ++x) text += text_like(p.at(x, ty)) ? 1 : 0;
  why = "no text";
  return text > 20;
}

class DemoMenu : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
    run_ = std::make_unique<DemoMenuRun>();
    id_ = run_->window();
    ASSERT_FALSE(id_.empty()) << "exit " << run_->poll() << "\n" << run_->log();
    keys(id_, {"F1"});
    ASSERT_TRUE(run_->wait_log("overlay: menu opened")) << run_->log();
    // Keys sent before the menu's first frame would reach it before its window exists.
    Picture screen;
    const bool bar = eventually([&] {
      if (run_->poll() >= 0 || !read_screen(screen) || screen.width != kW) return false;
      for (u32 x : {kMenuX0 + 40, kW / 2, kMenuX1 - 40})
        if (!accent_like(screen.at(x, kMenuY0 + 1))) return false;
      return true;
    });
    if (!bar) save_png(screen, "demo_menu_open");
    ASSERT_TRUE(bar) << "no accent bar along the menu's top";
  }

  void TearDown() override {
    if (run_ && HasFailure()) run_->keep_log("demo_menu");
  }

  // The screen once it has held still for a quarter of a second (several frames on a
  // slow machine); false when the program ended or the screen kept changing for 90 s (a
  // loaded machine draws the menu's easing at two frames a second).
  bool look(TabShot& t, Picture& screen) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::seconds(90);
    auto since = clock::now();
    u32 last_centre = ~0u, last_box = ~0u, last_thick = ~0u;
    while (clock::now() < until && run_->poll() < 0) {
      if (read_screen(screen)) {
        t.read(screen);
        const u32 centre = t.underline.y != 0 ? t.centre() : 0;
        if (centre != last_centre || t.box_top.y != last_box || t.thick != last_thick) {
          since = clock::now();
          last_centre = centre;
          last_box = t.box_top.y;
          last_thick = t.thick;
        } else if (clock::now() - since >= std::chrono::milliseconds(250)) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // What the settled screen asks for next: the wanted state is there, the key is pressed
  // (again: a press can be lost on a loaded machine), the opposite key undoes a press
  // taken twice, or the menu shows something no key here leads to.
  enum class Next { done, again, back, wrong };

  // Waits a second for a press still on its way, or less once the settings file differs
  // from what it held when the press was sent, where the press is one that writes it: it
  // has landed. The screen alone does not tell: the scene moving behind the menu and a
  // frame drawn halfway change it too, and a press looked for again before it landed
  // would be sent twice.
  void wait_for_press(bool writes_settings, const std::string& settings) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::seconds(1);
    while (clock::now() < until && run_->poll() < 0 && !(writes_settings && run_->settings() != settings))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Presses `key` until `judge` finds the settled screen done, at most `most` presses
  // after the first. A verdict to press is looked at twice, a second apart (or once the
  // settings changed, for a key that `writes_settings`), so a press still on its way is
  // not sent twice. On failure the screen is saved as `name` and `why` says what it showed.
  bool drive(const std::string& key, const std::string& back, const std::function<Next(TabShot&)>& judge,
             const std::string& name, std::string& why, bool writes_settings = false, int most = 8) {
    // The settings file as it was before the press on its way.
    std::string sent = writes_settings ? run_->settings() : std::string();
    keys(id_, {key});
    if (HasFatalFailure()) return false;
    TabShot& t = seen_;
    Picture screen;
    Next verdict = Next::wrong;
    for (int press = 0; press < most; ++press) {
      for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0) wait_for_press(writes_settings, sent);
        if (!look(t, screen)) {
          why = run_->poll() >= 0 ? "the program ended" : "the screen never held still";
          save_png(screen, name);
          return false;
        }
        verdict = judge(t);
        if (verdict == Next::done) return true;
        if (verdict == Next::wrong) break;
      }
      if (verdict == Next::wrong) break;
      if (writes_settings) sent = run_->settings();
      keys(id_, {verdict == Next::again ? key : back});
      if (HasFatalFailure()) return false;
    }
    why = t.why.empty() ? std::string(verdict == Next::wrong ? "an unexpected screen" : "no key press took")
                        : t.why;
    save_png(screen, name);
    return false;
  }

  // From a page's rows up to the selected tab's header.
  bool to_header(const std::string& name, std::string& why) {
    return drive("Up", "Down", [](TabShot& t) {
      if (t.on_header()) return Next::done;
      if (t.underline.y == 0) return Next::wrong;
      // A row's box: up again; neither box nor focused header: Up went past the header.
      return t.box_top.y != 0 ? Next::again : Next::back;
    }, name + "_header", why);
  }

  // From where a reopened menu has its focus to the selected tab's header. A menu that
  // frames saw closed focuses the header; one closed and opened again between two frames
  // keeps its row, and logs it after its "menu opened".
  bool reopened_to_header(const std::string& name, std::string& why) {
    Picture screen;
    const bool settled = eventually([&] {
      return run_->poll() >= 0 || current_row(run_->log()) >= 0 || (look(seen_, screen) && seen_.on_header());
    });
    if (!settled || run_->poll() >= 0) {
      why = run_->poll() >= 0 ? "the program ended" : "neither a row nor a header took the focus";
      save_png(screen, name + "_reopened");
      return false;
    }
    // On the header already: an Up there would go on to the close button above it.
    if (current_row(run_->log()) < 0) return true;
    return to_row(0, name, why) && to_header(name, why);
  }

  // From a header one tab across to tab `to` (`side` -1 left, +1 right), leaving
  // `from`'s underline: the new underline lies next to the old one, not a whole header
  // further. The overlay logs each tab it moves to, and that line is the walk's truth: a
  // press is sent again only when a minute went by without a new line, and one taken
  // twice (a frame that came seconds late saw the key still held, and repeated it) is
  // undone by the opposite key. Looked for on the screen alone, a press whose frame had
  // not come yet would be sent twice.
  bool across(int side, int to, test::Run from, const std::string& name, std::string& why) {
    const std::string toward = side > 0 ? "Right" : "Left", back = side > 0 ? "Left" : "Right";
    using clock = std::chrono::steady_clock;
    TabShot& t = seen_;
    Picture screen;
    // The underline last seen past the next header, and since when it has stayed there
    // with no tab line logged.
    test::Run held;
    size_t held_lines = 0;
    clock::time_point held_since;
    const auto until = clock::now() + std::chrono::minutes(3);
    for (int presses = 0; presses < 8 && clock::now() < until;) {
      const std::string text = run_->log();
      const size_t lines = run_->count("overlay: tab ");
      const int now = current_tab(text);
      if (now != to) {
        keys(id_, {(now < to) == (side > 0) ? toward : back});
        ++presses;
        if (HasFatalFailure()) return false;
        const bool moved = eventually([&] { return run_->poll() >= 0 || run_->count("overlay: tab ") != lines; });
        if (run_->poll() >= 0) break;
        // No tab line for a minute: an Up that brought the focus to the header, taken
        // twice by a late frame, went on to the close button, where this key does
        // nothing. Back to the header first.
        if (!moved && !to_header(name, why)) return false;
        continue;
      }
      // The log says `to`: the screen catches up with it.
      if (!look(t, screen)) {
        why = run_->poll() >= 0 ? "the program ended" : "the screen never held still";
        save_png(screen, name + "_across");
        return false;
      }
      if (current_tab(run_->log()) != to) continue;  // taken again meanwhile
      t.why.clear();
      const u32 c = t.centre(), f = (from.x0 + from.x1) / 2;
      const u32 gap = side > 0 ? t.underline.x0 - std::min(t.underline.x0, from.x1)
                               : from.x0 - std::min(from.x0, t.underline.x1);
      if (!t.on_header()) {
        t.fail("the focus left the headers");
      } else if (side > 0 ? c <= f + 10 : c + 10 >= f) {
        t.fail("the underline did not move");
        continue;  // a frame still on its way
      } else if (gap > 50) {
        // Or a frame still on its way: a tab line is logged as its frame is built, before
        // that frame shows, and a loaded machine shows frames further apart than a look's
        // quarter second. A press taken twice and undone showed the tab past `to` while
        // the log was back on it. A screen that never catches up fails at the walk's end.
        // Or `from` was read from such a frame while the underline still slid towards
        // the last tab (it eases over several frames, and a look that waits a quarter
        // second may see only the first): the gap then reads wider than it is, for good.
        // The screen draws the tab the log says, so an underline that stays put for ten
        // seconds with no tab line since is the screen caught up with the log.
        const size_t logged = run_->count("overlay: tab ");
        if (t.underline.x0 != held.x0 || t.underline.x1 != held.x1 || logged != held_lines) {
          held = t.underline;
          held_lines = logged;
          held_since = clock::now();
        } else if (clock::now() - held_since >= std::chrono::seconds(10)) {
          return true;
        }
        t.fail("the underline moved past the next header (" + std::to_string(t.underline.x0) + ".." +
               std::to_string(t.underline.x1) + ", the last tab's " + std::to_string(from.x0) + ".." +
               std::to_string(from.x1) + ")");
        continue;
      } else {
        return true;
      }
      break;
    }
    why = run_->poll() >= 0 ? "the program ended" : t.why.empty() ? "no key press took" : t.why;
    save_png(screen, name + "_across");
    return false;
  }

  // The tab the overlay last logged moving to; the menu opens on the first.
  static int current_tab(const std::string& text) {
    const size_t at = text.rfind("overlay: tab ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 13);
  }

  // From a header down to its tab's first row, read whole; a second row means a Down
  // taken twice.
  bool into_rows(const std::string& name, std::string& why) {
    return drive("Down", "Up", [](TabShot& t) {
      if (t.on_header()) return Next::again;
      if (t.why.empty()) return Next::done;
      if (t.why.rfind("the focused row is not the first", 0) == 0) return Next::back;
      // On Overlay the second row is dimmed while the metrics are off, and so is its
      // focus box: a Down taken twice shows no box at all.
      if (t.why == "no focused row" && t.underline.y != 0 && t.thick < 4) return Next::back;
      return Next::wrong;
    }, name, why);
  }

  // From a row of the shown tab to its row `to` (0 the first), one key at a time. The
  // overlay logs each row the focus moves to, and that line is the walk's truth, as the
  // tab line is for `across`: a press is sent again only when a minute went by without a
  // new line, and one taken twice is undone by the opposite key. Sent as one batch, a
  // press lost or taken twice on a loaded machine left the walk a row off its target.
  // `coming_down`: the last press onto `to` is a Down (one that came up goes past and
  // back), so a step the walk's last press takes after the walk stopped lands below it.
  bool to_row(int to, const std::string& name, std::string& why, bool coming_down = false) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The walk starts on a row, whose line may still be on its way.
    eventually([&] { return run_->poll() >= 0 || current_row(run_->log()) >= 0; });
    int now = current_row(run_->log());
    const int most = 2 * std::abs(to - std::max(now, 0)) + 8;
    bool came_up = false;
    for (int presses = 0; presses < most && std::chrono::steady_clock::now() < until;) {
      now = current_row(run_->log());
      if (now == to && !(coming_down && came_up)) {
        // A press taken twice logs its second step a frame later: read again once the
        // screen has held still.
        TabShot settled;
        Picture screen;
        look(settled, screen);
        if (current_row(run_->log()) == to) return true;
        continue;
      }
      const size_t lines = run_->count("overlay: row ");
      came_up = now >= to;
      keys(id_, {came_up ? "Up" : "Down"});
      ++presses;
      if (HasFatalFailure()) return false;
      eventually([&] { return run_->poll() >= 0 || run_->count("overlay: row ") != lines; });
      if (run_->poll() >= 0) break;
    }
    why = run_->poll() >= 0 ? "the program ended"
                            : "the walk ended on row " + std::to_string(now) + ", not " + std::to_string(to);
    why += "; the overlay's lines since the menu opened:\n" + overlay_lines(run_->log());
    Picture screen;
    if (read_screen(screen)) save_png(screen, name + "_row");
    return false;
  }

  // Enter on the keyboard row `row` of Controls, once the key capture it starts shows.
  // The walk stops on its goal when the screen has held still a quarter of a second, but
  // a loaded machine draws frames further apart than that, and a step the walk's last
  // press still had to take came after it: a press whose release reached the game frames
  // late is taken again, and Enter then landed on the next row (the pad row above the
  // keyboard's, whose choice Enter changes). Reached coming down, that next row is a
  // keyboard row too, where Enter starts a capture as well; the frame that took Enter
  // logged the row it was on before the capture showed, and the walk's keys all came
  // before Enter, so the log says where the capture waits. On another row Esc ends the
  // wait, binding nothing, and the walk goes back.
  bool capture_on(int row, const std::string& name, std::string& why) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!to_row(row, name, why, true)) return false;
      keys(id_, {"Return"});
      if (HasFatalFailure()) return false;
      Picture screen;
      const bool waiting =
          eventually([&] { return run_->poll() >= 0 || (read_screen(screen) && tinted_rows(screen) > 6000); });
      const int at = current_row(run_->log());
      if (!waiting || run_->poll() >= 0) {
        why = run_->poll() >= 0 ? "the program ended"
                                : "Enter on row " + std::to_string(at) + " showed no key capture";
        why += "; the overlay's lines since the menu opened:\n" + overlay_lines(run_->log());
        save_png(screen, name + "_capture");
        return false;
      }
      if (at == row) return true;
      keys(id_, {"Escape"});
      if (HasFatalFailure()) return false;
    }
    why = "every key capture started on another row than " + std::to_string(row) +
          "; the overlay's lines since the menu opened:\n" + overlay_lines(run_->log());
    return false;
  }

  // The overlay's own lines from the menu's last opening on: what a failed walk saw.
  static std::string overlay_lines(const std::string& text) {
    const size_t opened = text.rfind("overlay: menu opened");
    std::string out;
    size_t at = opened == std::string::npos ? 0 : text.rfind('\n', opened);
    at = at == std::string::npos ? 0 : at + 1;
    while (at < text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.find("overlay: ") != std::string::npos) out += line + "\n";
      at = end + 1;
    }
    return out;
  }

  // The row the overlay last logged the focus moving to since the menu last opened, -1
  // before any.
  static int current_row(const std::string& text) {
    const size_t opened = text.rfind("overlay: menu opened");
    const size_t at = text.rfind("overlay: row ");
    if (at == std::string::npos || (opened != std::string::npos && at < opened)) return -1;
    return std::atoi(text.c_str() + at + 13);
  }

  // On System's first row: Right until the settings file holds `value` and the tab
  // reads whole in that language. The walk takes a step a language, and each step may
  // cost a press sent again and one undone, as the row walk's do: the eight presses of a
  // one-step move left the six steps from English two to spare.
  bool choose_language(int value, const std::string& name, std::string& why) {
    const auto language = [&] {
      const std::string text = "\n" + run_->settings();
      const size_t at = text.find("\nlanguage=");
      return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 10);
    };
    const int most = 2 * std::abs(value - language()) + 8;
    return drive("Right", "Left", [&](TabShot& t) {
      const int now = language();
      if (now != value) return t.fail("language=" + std::to_string(now)), now < value ? Next::again : Next::back;
      return t.why.empty() ? Next::done : Next::wrong;
    }, name, why, true, most);
  }

  std::unique_ptr<DemoMenuRun> run_;
  TabShot seen_;  // the screen as the last step left it
  std::string id_;
};

TEST_F(DemoMenu, KeysChangeRowsSavedInTheSettingsFile) {
  DemoMenuRun& run = *run_;
  // Video: the first row is the aspect. 32:9 (left of 16:9) widens the window at its
  // height and posts that it applies at the next start; 16:9 narrows it back.
  keys(id_, {"Down", "Left"});
  EXPECT_TRUE(run.wait_settings({"aspect_ratio=2", "width=3200", "height=900"})) << run.settings();
  // The toast sits in the window's lower right corner: the window's right half on screen.
  // It lives about 3 s; a machine too slow to show it in time gets it posted again.
  Picture screen;
  std::string why;
  bool toast = false;
  for (int attempt = 0; attempt < 5 && !toast; ++attempt) {
    if (attempt > 0) {
      keys(id_, {"Right"});
      ASSERT_TRUE(run.wait_settings({"aspect_ratio=0", "width=1600"})) << run.settings();
      keys(id_, {"Left"});
      ASSERT_TRUE(run.wait_settings({"aspect_ratio=2", "width=3200"})) << run.settings();
    }
    ASSERT_EQ(run_child("xdotool", {"windowmove", "--sync", id_, "-1600", "0"}).code, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!toast && std::chrono::steady_clock::now() < until) {
      toast = read_screen(screen) && toast_shown(screen, why);
      if (!toast) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!toast) save_png(screen, "demo_menu_toast");
  EXPECT_TRUE(toast) << "no toast after the aspect change: " << why;
  // Narrowing keeps the window's centre: it comes back to the screen's left edge.
  keys(id_, {"Right"});
  EXPECT_TRUE(run.wait_settings({"aspect_ratio=0", "width=1600", "height=900"})) << run.settings();

  // VSync is the tenth row, the frame cap the eleventh.
  ASSERT_TRUE(to_row(9, "demo_menu_vsync", why)) << why;
  keys(id_, {"Right"});
  EXPECT_TRUE(run.wait_settings({"vsync=2"})) << run.settings();
  ASSERT_TRUE(to_row(10, "demo_menu_frame_cap", why)) << why;
  keys(id_, {"Right"});
  EXPECT_TRUE(run.wait_settings({"frame_cap=90"})) << run.settings();

  // Controls: up to the Video header, right to Controls' header, down to its first row,
  // then 25 rows down to the first keyboard row (action A).
  ASSERT_TRUE(to_row(0, "demo_menu_video", why)) << why;
  ASSERT_TRUE(to_header("demo_menu_controls", why)) << why;
  for (int tab = 1; tab <= 2; ++tab) ASSERT_TRUE(across(1, tab, seen_.underline, "demo_menu_controls", why)) << why;
  ASSERT_TRUE(into_rows("demo_menu_controls", why)) << why;
  ASSERT_TRUE(capture_on(25, "demo_menu_controls", why)) << why;
  keys(id_, {"q"});
  EXPECT_TRUE(run.wait_settings({"keyboard_0=81"})) << run.settings();
  // Esc while a key is awaited cancels the wait; the menu stays and takes the next one.
  keys(id_, {"Return", "Escape"});
  keys(id_, {"Return", "w"});
  EXPECT_TRUE(run.wait_settings({"keyboard_0=87"})) << run.settings();
  EXPECT_EQ(run.count("overlay: menu closed"), 0u) << run.log();

  keys(id_, {"Escape"});
  EXPECT_TRUE(run.wait_log("overlay: menu closed (Esc)")) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// Every tab in English, Japanese, Arabic and Traditional Chinese, switched from the
// keyboard: up to the headers, across, and down to the new tab's first row. The language
// is the System tab's first row. Each key's effect is read from the screen before the
// next key; a press lost or taken twice on a loaded machine is pressed again or undone.
TEST_F(DemoMenu, EveryTabShowsInFourLanguages) {
  DemoMenuRun& run = *run_;
  std::string why;
  ASSERT_TRUE(into_rows("demo_menu_lang0_tab0", why)) << "demo_menu_lang0_tab0: " << why;
  int tab = 0;
  bool rightwards = true;
  for (int lang : {0, 6, 7, 12}) {
    const std::string at = "demo_menu_lang" + std::to_string(lang) + "_tab";
    if (lang != 0) {
      // From the first row of Video or System to System's language row.
      const std::string name = at + "4";
      ASSERT_TRUE(to_header(name, why)) << name << ": " << why;
      for (; tab < 4; ++tab) ASSERT_TRUE(across(1, tab + 1, seen_.underline, name, why)) << name << ": " << why;
      ASSERT_TRUE(into_rows(name, why)) << name << ": " << why;
      ASSERT_TRUE(choose_language(lang, name, why)) << name << ": " << why << "\n" << run.settings();
      rightwards = false;
    }
    for (int step = 1; step < 5; ++step) {
      const int next = tab + (rightwards ? 1 : -1);
      const std::string name = at + std::to_string(next);
      ASSERT_TRUE(to_header(name, why)) << name << ": " << why;
      ASSERT_TRUE(across(rightwards ? 1 : -1, next, seen_.underline, name, why)) << name << ": " << why;
      ASSERT_TRUE(into_rows(name, why)) << name << ": " << why;
      tab = next;
    }
    rightwards = !rightwards;
  }
  keys(id_, {"Escape"});
  EXPECT_TRUE(run.wait_log("overlay: menu closed (Esc)")) << run.log();
}

// A key capture ends with the menu: on Controls, Enter on a keyboard row waits for a
// key; F1 closes the menu and opens it again, and the first key pressed then (Down, to
// move) is no binding.
TEST_F(DemoMenu, KeyCaptureEndsWhenTheMenuCloses) {
  DemoMenuRun& run = *run_;
  // Controls' first row, then 25 rows down to the first keyboard row (action A).
  std::string why;
  ASSERT_TRUE(into_rows("demo_menu_capture_tab0", why)) << why;
  ASSERT_TRUE(to_header("demo_menu_capture_tab0", why)) << why;
  for (int tab = 1; tab <= 2; ++tab) ASSERT_TRUE(across(1, tab, seen_.underline, "demo_menu_capture", why)) << why;
  ASSERT_TRUE(into_rows("demo_menu_capture_tab2", why)) << why;
  ASSERT_TRUE(capture_on(25, "demo_menu_capture", why)) << why;
  keys(id_, {"q"});
  ASSERT_TRUE(run.wait_settings({"keyboard_0=81"})) << run.settings();
  keys(id_, {"Return"});
  Picture screen;
  const bool waiting = eventually([&] { return run.poll() < 0 && read_screen(screen) && tinted_rows(screen) > 6000; });
  if (!waiting) save_png(screen, "demo_menu_capture");
  ASSERT_TRUE(waiting) << "the keyboard row never showed that it waits for a key";
  keys(id_, {"F1"});
  ASSERT_TRUE(run.wait_log("overlay: menu closed (toggle)")) << run.log();
  keys(id_, {"F1"});
  ASSERT_TRUE(run.wait_log("overlay: menu opened", 2)) << run.log();
  keys(id_, {"Down", "Escape"});
  ASSERT_TRUE(run.wait_log("overlay: menu closed (Esc)")) << run.log();
  // A binding would have been saved by the time the menu closed after it; the save goes
  // through the window's thread.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(run.wait_settings({"keyboard_0=81"})) << run.settings();
  EXPECT_EQ(run.settings().find("keyboard_0=40"), std::string::npos) << run.settings();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// The metrics panel switched on from the open menu (Overlay's first row) stays behind it:
// in the top right corner the menu's title row with its close button still shows whole.
TEST_F(DemoMenu, MetricsPanelSwitchedOnStaysBehindTheMenu) {
  DemoMenuRun& run = *run_;
  std::string why;
  ASSERT_TRUE(into_rows("demo_menu_metrics_tab0", why)) << why;
  ASSERT_TRUE(to_header("demo_menu_metrics_tab0", why)) << why;
  for (int tab = 1; tab <= 3; ++tab) ASSERT_TRUE(across(1, tab, seen_.underline, "demo_menu_metrics", why)) << why;
  ASSERT_TRUE(into_rows("demo_menu_metrics_tab3", why)) << why;
  Picture before, after;
  ASSERT_TRUE(look(seen_, before));
  keys(id_, {"Return"});
  ASSERT_TRUE(run.wait_settings({"metrics_enabled=1"})) << run.settings();
  // The panel shows right of the menu, where the game's picture was: its frame-time
  // graph below its text lines, which the menu covers.
  const bool panel = eventually([&] {
    return run.poll() < 0 && read_screen(after) && differing(before, after, kMenuX1 + 20, kW - 20, 20, 170) > 200;
  });
  if (!panel) save_png(after, "demo_menu_metrics_panel");
  ASSERT_TRUE(panel) << "no metrics panel right of the menu";
  // A few frames on, the panel drawn in front would have covered the title row.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(read_screen(after));
  const u32 covered = differing(before, after, kCloseX0, kMenuX1 - 2, kCloseY0, kCloseY1);
  if (covered > 20) {
    save_png(before, "demo_menu_metrics_before");
    save_png(after, "demo_menu_metrics_after");
  }
  EXPECT_LE(covered, 20u) << "pixels of the menu's title row changed by the panel";
  keys(id_, {"Escape"});
  EXPECT_TRUE(run.wait_log("overlay: menu closed (Esc)")) << run.log();
}

// Quit on System, pressed twice, ends the game after what a long session does first:
// the window resized and back, a flood of keys, and a key capture ended by closing the
// menu.
TEST_F(DemoMenu, QuitTakesItsSecondPressAfterResizesAFloodAndACapture) {
  DemoMenuRun& run = *run_;
  for (const char* size : {"1200x700", "1600x900", "1000x600", "1600x900"}) {
    const std::string text = size;
    const std::string w = text.substr(0, text.find('x')), h = text.substr(text.find('x') + 1);
    // A swapchain of the new size, however it came: a present or an acquire that found
    // the old one out of date re-makes it without the "window resized" line.
    const std::string made = "nvn/vk: swapchain " + text + ",";
    const size_t before = run.count(made);
    ASSERT_EQ(run_child("xdotool", {"windowsize", "--sync", id_, w, h}).code, 0);
    ASSERT_TRUE(run.wait_log(made, before + 1)) << run.log();
  }
  // The flood: letters nothing in the menu answers, typed as fast as the server takes
  // them. Each was a key change and a character to replay, and every key after them
  // waited its turn a frame at a time: Quit's presses came long after its 4 s.
  std::vector<std::string> flood = {"windowfocus", "--sync", id_, "key", "--delay", "0"};
  for (int i = 0; i < 400; ++i) flood.push_back(i % 2 ? "x" : "k");
  ASSERT_EQ(run_child("xdotool", flood).code, 0);
  // A key capture on Controls, ended by closing the menu with F1; then F1 again.
  std::string why;
  ASSERT_TRUE(into_rows("demo_menu_quit_tab0", why)) << why;
  ASSERT_TRUE(to_header("demo_menu_quit_tab0", why)) << why;
  for (int tab = 1; tab <= 2; ++tab) ASSERT_TRUE(across(1, tab, seen_.underline, "demo_menu_quit", why)) << why;
  ASSERT_TRUE(into_rows("demo_menu_quit_tab2", why)) << why;
  ASSERT_TRUE(capture_on(25, "demo_menu_quit", why)) << why;
  Picture screen;
  keys(id_, {"F1"});
  ASSERT_TRUE(run.wait_log("overlay: menu closed (toggle)")) << run.log();
  keys(id_, {"F1"});
  ASSERT_TRUE(run.wait_log("overlay: menu opened", 2)) << run.log();
  // System's header (from where the reopened menu has its focus), its first row, and
  // three rows down to Quit.
  ASSERT_TRUE(reopened_to_header("demo_menu_quit_tab2", why)) << why;
  for (int tab = 3; tab <= 4; ++tab) ASSERT_TRUE(across(1, tab, seen_.underline, "demo_menu_quit", why)) << why;
  ASSERT_TRUE(into_rows("demo_menu_quit_tab4", why)) << why;
  ASSERT_TRUE(to_row(3, "demo_menu_quit", why)) << why;
  keys(id_, {"Return", "Return"});
  const bool ended = eventually([&] { return run.poll() >= 0; });
  if (!ended && read_screen(screen)) save_png(screen, "demo_menu_quit");
  EXPECT_TRUE(ended) << run.log();
  EXPECT_EQ(run.poll(), 0) << run.log();
  EXPECT_EQ(run.count("overlay: quit from the menu"), 1u) << run.log();
}

}  // namespace
}  // namespace nx::test
