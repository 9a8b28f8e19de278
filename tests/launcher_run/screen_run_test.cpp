// The launcher program on a private display whose screen is read back: the setup with a
// stand-in kit, its progress card, Cancel and the error card; the pages by the virtual
// pad; the page tour; the folder browser by keys. Each runs the program copied into a
// folder of its own as "orbel-launcher", beside an "orbel" for the hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/state.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/launcher_run/program_copy.h"
#include "tests/launcher_run/switch_output.h"
#include "tests/support/child.h"
#include "tests/support/http_server.h"
#include "tests/support/present_fixture.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;

constexpr u32 kW = 960, kH = 540;
// The content area at this size (scale 0.5): the navigation column is 0.24 of the width.
constexpr float kContentLeft = 28 + 0.24f * kW + 24;
// The progress card's bar.
constexpr float kBarX0 = kContentLeft + 24, kBarX1 = kW - 28 - 24;
// How long a key may take to show before it counts as lost, and how many presses a
// steered step may take.
constexpr int kKeyShowsMs = 15'000;
constexpr int kMaxPresses = 8;

// Polls `done` every `every_ms` until it holds (true) or `limit_ms` have passed.
template <class F>
bool poll_until(F&& done, int every_ms, int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}
// Waits on what the screen shows: each look reads and converts the whole 2 MB screen,
// and the launcher draws a change within a few looks a tenth of a second apart.
template <class F>
bool look_until(F&& done, int limit_ms = 60'000) {
  return poll_until(done, 100, limit_ms);
}

std::string xdotool(const std::vector<std::string>& args) {
  std::string out = run_child("xdotool", args).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The theme's accent (#FF5EA8): strongly red, some blue, little green.
bool accent_like(const u8* p) { return p[0] > 170 && p[1] < 150 && p[2] > 90 && p[0] > p[2]; }
// The theme's "bad" colour (#FF6070) of the error card's heading.
bool bad_like(const u8* p) { return p[0] > 200 && p[1] > 70 && p[1] < 130 && p[2] > 80 && p[2] < 150; }

// How far the card's bar is filled (0..1), from the rightmost accent pixel of its row; -1
// when no bar is on screen.
float bar_fill(const Picture& p) {
  const u32 probe = u32(kBarX0) + 12;
  for (u32 y = 0; y < p.height; ++y) {
    if (!accent_like(p.at(probe, y))) continue;
    u32 end = probe;
    for (u32 x = probe; x < u32(kBarX1); ++x)
      if (accent_like(p.at(x, y))) end = x;
    return (float(end) + 1 - kBarX0) / (kBarX1 - kBarX0);
  }
  return -1;
}

// A navigation entry's focus outline crosses the column's middle.
bool nav_focused(const Picture& p) {
  for (u32 y = 80; y < 420; ++y)
    if (accent_like(p.at(140, y))) return true;
  return false;
}

// Where the keyboard focus is: the top row of its accent outline in the navigation
// column and in the page's rows, -1 where there is none.
struct Focus {
  int nav = -1, rows = -1;
};

Focus focus_of(const Picture& p) {
  auto top = [&](u32 x) {
    for (u32 y = 80; y < 420; ++y)
      if (accent_like(p.at(x, y))) return int(y);
    return -1;
  };
  return {top(140), top(u32(kContentLeft) + 100)};
}

// The place of a page in the navigation column.
int page_index(const std::string& name) {
  const auto* end = std::end(launcher::kPageNames);
  return int(std::find(std::begin(launcher::kPageNames), end, name) - std::begin(launcher::kPageNames));
}

// Pixels of the "bad" colour right of the navigation column.
int bad_pixels(const Picture& p) {
  int n = 0;
  for (u32 y = 0; y < p.height; ++y)
    for (u32 x = u32(kContentLeft); x < p.width; ++x) n += bad_like(p.at(x, y));
  return n;
}

// The status block under the navigation column: its text as a mask (the light pixels;
// the background and its moving disc stay darker).
std::vector<bool> status_text(const Picture& p) {
  std::vector<bool> mask;
  for (u32 y = 466; y < 506; ++y)
    for (u32 x = 34; x < 262; ++x) {
      const u8* c = p.at(x, y);
      mask.push_back(c[0] + c[1] + c[2] > 260);
    }
  return mask;
}

size_t mask_difference(const std::vector<bool>& a, const std::vector<bool>& b) {
  if (a.size() != b.size()) return ~size_t(0);
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The page highlighted in the navigation column: its accent bar at the entries' left edge
// (the top of the bar, -1 when none).
int highlighted_entry(const Picture& p) {
  for (u32 y = 60; y < 440; ++y)
    if (accent_like(p.at(29, y))) return int(y);
  return -1;
}

class LauncherRun {
 public:
  explicit LauncherRun(bool ready, bool with_game = true) {
    launcher_ = place_program(program_.path(), "orbel-launcher");
    if (with_game) place_program(program_.path(), "orbel");
    if (ready) write_game_data(data_.path());
    write_file(data_.path() + "/pc-settings.ini", "width=960\nheight=540\n");
    fs::create_directories(home());
  }
  ~LauncherRun() {
    if (!screen_.rgb.empty() && failed_) save_png(screen_, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string data() const { return data_.path(); }
  std::string home() const { return state_.path() + "/home"; }
  std::string state() const { return state_.path(); }
  std::string program() const { return program_.path(); }
  void start(std::vector<std::string> env, const std::vector<std::string>& args = {}) {
    env.insert(env.end(), {"NX_DATA_ROOT=" + data(), "HOME=" + home(), "NX_SETUP_SCRIPT=" + std::string(NX_KIT_DIR) + "/stand_in.py",
                           "NX_SETUP_PYTHON=/usr/bin/python3", "KIT_STATE=" + state()});
    std::vector<std::string> argv = {launcher_};
    argv.insert(argv.end(), args.begin(), args.end());
    program_run_ = std::make_unique<Background>(argv, env);
  }
  int poll() { return program_run_->poll(); }
  std::string log() const { return read_file(data() + "/nx.log"); }
  // Up to five minutes: the game after a hand-over compiles its first pipelines on the
  // CPU's device, which beside busy processes on two cores took over a minute.
  bool wait_log(const std::string& part, const std::string& file = "nx.log") {
    const bool seen =
        poll_until([&] { return read_file(data() + "/" + file).find(part) != std::string::npos; }, 20, 5 * 60'000);
    failed_ = failed_ || !seen;
    return seen;
  }
  // The launcher's window, once its overlay draws.
  std::string window() {
    std::string id;
    eventually([&] {
      if (poll() >= 0) return true;
      // The log first: each search is a display connection and a walk of its windows.
      if (log().find("overlay: Dear ImGui 1.86 on Vulkan") == std::string::npos) return false;
      id = find_window({.title = "Tarrowfell Orbel", .pid = program_run_->pid()});
      return !id.empty();
    });
    if (poll() >= 0) return std::string();
    // Keys go in once a navigation entry holds the keyboard focus (its accent outline):
    // sent before, they would land wherever the library's first focus falls.
    return screen_shows(nav_focused) ? id : std::string();
  }
  void keys(const std::string& id, const std::vector<std::string>& names) {
    // One key at a time, several frames apart: keys that land in one frame would act in
    // the library's order, not in the order sent. Typed (key()), not sent to the window:
    // a launcher too busy to read one key's release before the next key's press would
    // take the pair for a held key's repeat, and hold it.
    for (const std::string& k : names) {
      key(id, k);
      if (::testing::Test::HasFatalFailure()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // Types `name` into the launcher's window, focused for it: typed keys carry the
  // server's time, while keys sent to a named window have none, and the toolkit takes a
  // release followed by a press of the same key without one for a held key's repeat.
  // The release goes right after the press: one reaching the window frames later would
  // hold the key long enough for the library's own repeat, a second move.
  void key(const std::string& id, const std::string& name) {
    ASSERT_EQ(run_child("xdotool", {"windowfocus", "--sync", id}).code, 0);
    ASSERT_EQ(run_child("xdotool", {"key", "--delay", "0", name}).code, 0);
  }
  // Holds `name` down in the launcher's window for `ms` milliseconds.
  void hold(const std::string& id, const std::string& name, int ms) {
    ASSERT_EQ(run_child("xdotool", {"windowfocus", "--sync", id}).code, 0);
    ASSERT_EQ(run_child("xdotool", {"keydown", name}).code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_EQ(run_child("xdotool", {"keyup", name}).code, 0);
  }
  // What the launcher shows after a key: what was wanted, or that the key is to be
  // pressed again (a press lost on a loaded machine, or more to go), that the other key
  // undoes a press taken twice, or something no key here mends.
  enum class Next { done, again, back, wrong };
  // Judges the screen and the log; `seen` says what it looked at, in words.
  using Judge = std::function<Next(const Picture& screen, std::string& seen)>;

  // Presses `name` (or `back`) until `judge` finds it done, each press once the one
  // before has shown: whatever the judge sees has changed. A press that shows nothing
  // within kKeyShowsMs was lost and is sent again; one that shows after all is undone
  // by the next verdict. Fails saying what was seen last, at once on a wrong screen.
  bool steer(const std::string& id, const std::string& name, const std::string& back, const Judge& judge) {
    Picture p;
    std::string seen;
    Next next = Next::wrong;
    // Judged twice alike: a read while the server draws a frame may hold half of the one
    // before.
    auto look = [&] {
      std::string first;
      if (!read_screen(p)) return false;
      judge(p, first);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!read_screen(p)) return false;
      next = judge(p, seen);
      return seen == first;
    };
    if (!look_until(look)) return false;
    for (int sent = 0; next != Next::done && next != Next::wrong && sent < kMaxPresses; ++sent) {
      key(id, next == Next::again ? name : back);
      if (::testing::Test::HasFatalFailure()) return false;
      const std::string before = seen;
      // Nothing shown in time: the verdict from a screen that held still.
      if (!look_until([&] { return look() && seen != before; }, kKeyShowsMs)) look_until(look);
    }
    EXPECT_TRUE(next == Next::done) << "pressing " << name << " (" << back
                                    << " to undo) did not get there: the launcher shows " << seen << "\n"
                                    << log();
    if (next != Next::done) {
      screen_ = p;
      failed_ = true;
    }
    return next == Next::done;
  }
  // The page the launcher logged last (`first`, the one it starts on, before any).
  std::string page(const std::string& first = "Play") const {
    const std::string text = log();
    const size_t at = text.rfind("launcher: page ");
    if (at == std::string::npos) return first;
    const size_t from = at + 15;
    return text.substr(from, text.find('\n', from) - from);
  }
  void type(const std::string& id, const std::string& text) {
    ASSERT_EQ(run_child("xdotool", {"type", "--delay", "100", "--window", id, text}).code, 0);
  }
  // Waits until the screen shows what `seen` looks for.
  template <class F>
  bool screen_shows(F&& seen) {
    const bool ok = look_until([&] { return read_screen(screen_) && seen(screen_); });
    failed_ = failed_ || !ok;
    return ok;
  }
  // Lines the launcher logged for what it did: all but the periodic memory report.
  size_t steps_logged() const {
    const std::string text = log();
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      n += text.compare(at, 8, "memory: ") != 0;
      at = end + 1;
    }
    return n;
  }
  // Waits for the launcher to end, as long as it keeps working through its script: the
  // limit runs from the last step it logged, so a loaded machine's slow frames only make
  // the wait longer, and a launcher that did nothing more for two minutes fails it (as
  // one still going after ten minutes does, inside the entry's own limit). A script's
  // first steps come some fifty frames in, which a heavily loaded machine took over a
  // minute to draw.
  bool ended_with(int code) {
    using clock = std::chrono::steady_clock;
    size_t logged = 0;
    const auto start = clock::now();
    auto moved = start;
    while (poll() < 0) {
      const size_t now_logged = steps_logged();
      if (now_logged != logged) {
        logged = now_logged;
        moved = clock::now();
      } else if (clock::now() - moved > std::chrono::seconds(120) || clock::now() - start > std::chrono::minutes(10)) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return poll() == code;
  }

 private:
  TempDir program_, data_, state_;
  std::string launcher_;
  std::unique_ptr<Background> program_run_;
  Picture screen_;
  bool failed_ = false;
};

// A step along the navigation column by `side` (+1 down, -1 up) towards `target`, the
// page read from the launcher's log (`first` before any).
LauncherRun::Judge to_page(LauncherRun& run, const std::string& target, const std::string& first, int side) {
  return [&run, target, first, side](const Picture&, std::string& seen) {
    const std::string page = run.page(first);
    seen = "the page " + page;
    const int at = page_index(page) * side, want = page_index(target) * side;
    return at == want ? LauncherRun::Next::done : at < want ? LauncherRun::Next::again : LauncherRun::Next::back;
  };
}

bool process_gone(const std::string& pid_file) {
  const std::string pid = read_file(pid_file);
  return !pid.empty() && !fs::exists("/proc/" + pid.substr(0, pid.find('\n')));
}

TEST(LauncherSetup, HoldsAtHalfThenSetsUpAndHandsOverToTheGame) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  TempDir source;
  write_game_data(source.path());
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=hold", "KIT_SOURCE=" + source.path()});
  ASSERT_FALSE(run.window().empty()) << run.log();
  ASSERT_TRUE(eventually([&] { return file_exists(run.state() + "/kit.pid"); })) << run.log();
  float fill = -1;
  EXPECT_TRUE(run.screen_shows([&](const Picture& p) {
    fill = bar_fill(p);
    return fill > 0.45f && fill < 0.55f;
  })) << "the bar is filled to " << fill;
  write_file(run.state() + "/release", "");
  // The launcher hands over and ends; the game's own log then replaces the launcher's.
  EXPECT_TRUE(run.ended_with(0)) << run.log();
  ASSERT_TRUE(run.wait_log("entering nnMain")) << run.log();
  const std::string launcher_log = read_file(run.data() + "/nx.log.prev");
  EXPECT_NE(launcher_log.find("launcher: setup started (ExeFS , RomFS , copy)"), std::string::npos) << launcher_log;
  EXPECT_NE(launcher_log.find("launcher: setup finished (exit 0)"), std::string::npos) << launcher_log;
  EXPECT_EQ(launcher_log.find("launcher: play ("), std::string::npos) << "not in the launcher's process";
  EXPECT_TRUE(run.wait_log("[guest] demo: done")) << run.log();
}

// Under "--config" a setup that finishes leaves the launcher on its pages: configuration
// never goes on to the game.
TEST(LauncherSetup, UnderConfigurationTheFinishedSetupStaysInTheLauncher) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  TempDir source;
  write_game_data(source.path());
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=hold", "KIT_SOURCE=" + source.path()}, {"--config"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  write_file(run.state() + "/release", "");
  ASSERT_TRUE(run.wait_log("launcher: setup finished (exit 0)")) << run.log();
  // The finished setup puts the keyboard focus on the Play page's rows, and Escape takes
  // it back to the navigation column: frames the launcher drew after the setup's end.
  ASSERT_TRUE(run.screen_shows([](const Picture& p) {
    const Focus f = focus_of(p);
    return f.nav < 0 && f.rows >= 0;
  })) << run.log();
  run.key(id, "Escape");
  EXPECT_TRUE(run.screen_shows(nav_focused)) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
  EXPECT_FALSE(file_exists(run.data() + "/nx.log.prev")) << "the game started:\n" << run.log();
  EXPECT_EQ(run.log().find("entering nnMain"), std::string::npos) << run.log();
}

TEST(LauncherSetup, CancelEndsTheKitsWholeGroupWithoutAnErrorCard) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=hold"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  ASSERT_TRUE(eventually([&] { return file_exists(run.state() + "/helper.pid"); })) << run.log();
  // Into the card's rows: Cancel is the first.
  run.keys(id, {"Right", "Return"});
  EXPECT_TRUE(run.wait_log("launcher: setup failed (exit 2)")) << run.log();
  EXPECT_TRUE(eventually([&] { return process_gone(run.state() + "/kit.pid"); }));
  EXPECT_TRUE(eventually([&] { return process_gone(run.state() + "/helper.pid"); }));
  // The notice, not the error card: nothing in the "bad" colour over the content.
  EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bar_fill(p) < 0 && bad_pixels(p) == 0; }));
  EXPECT_EQ(run.poll(), -1) << run.log();
}

TEST(LauncherSetup, FailedKitShowsTheErrorCardOnGameFilesOnly) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=fail"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  EXPECT_TRUE(run.wait_log("launcher: setup failed (exit 3)")) << run.log();
  EXPECT_NE(run.log().find("launcher: setup: error: the RomFS folder is incomplete\n"), std::string::npos);
  // A folder that is not set up opens on Game files, which shows the card.
  ASSERT_EQ(run.page("Game files"), "Game files") << run.log();
  EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bad_pixels(p) > 50; }));
  // Down the navigation column to Settings: the card stays behind. One key at a time,
  // each once the page it led to is logged: a Down taken twice went on to Mods.
  ASSERT_TRUE(run.steer(id, "Down", "Up", to_page(run, "Settings", "Game files", +1)));
  EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bad_pixels(p) == 0; }));
  ASSERT_TRUE(run.steer(id, "Up", "Down", to_page(run, "Game files", "Game files", -1)));
  EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bad_pixels(p) > 50; }));
}

// A kit that ends with exit 0 but leaves no game behind, run while the Game files entry
// holds the keyboard focus: the Play page follows, and the status block says what the
// status says (the game is not set up), as it did while the kit ran.
TEST(LauncherSetup, KitEndingWellWithoutAGameShowsPlayAndTheStatus) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=empty"});
  ASSERT_FALSE(run.window().empty()) << run.log();
  ASSERT_TRUE(eventually([&] { return file_exists(run.state() + "/kit.pid"); })) << run.log();
  Picture during;
  ASSERT_TRUE(run.screen_shows([&](const Picture& p) {
    during = p;
    const float fill = bar_fill(p);
    return fill > 0.45f && fill < 0.55f;
  }));
  const int files_entry = highlighted_entry(during);
  ASSERT_GE(files_entry, 0);
  write_file(run.state() + "/release", "");
  ASSERT_TRUE(run.wait_log("launcher: setup finished (exit 0)")) << run.log();
  // Settled: the card gone, the same page and status twice a second apart.
  Picture after, again;
  const bool settled = look_until([&] {
    if (!read_screen(after) || bar_fill(after) >= 0) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return read_screen(again) && highlighted_entry(again) == highlighted_entry(after) &&
           mask_difference(status_text(again), status_text(after)) < 20;
  });
  if (!settled) save_png(again, "setup_empty_unsettled");
  ASSERT_TRUE(settled) << run.log();
  const std::string log = run.log();
  EXPECT_EQ(log.find("launcher: page ", log.find("launcher: setup finished (exit 0)")), std::string::npos) << log;
  // The entries are 32 apart; the bar's top shows within its rounded corner.
  const int play_entry = highlighted_entry(again);
  if (std::abs(play_entry - (files_entry - 32)) > 8) save_png(again, "setup_empty_page");
  EXPECT_NEAR(play_entry, files_entry - 32, 8) << "the Play entry is one entry above Game files";
  const size_t changed = mask_difference(status_text(during), status_text(again));
  if (changed >= 40) {
    save_png(during, "setup_empty_during");
    save_png(again, "setup_empty_after");
  }
  EXPECT_LT(changed, 40u) << "the status block's text changed";
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// Outside text of any length is cut to its place: a kit's 16,000-character progress line
// in the error card, and a build record's 20,000-character version in the Game files
// rows. The launcher keeps running and drawing.
TEST(LauncherSetup, LongKitOutputIsCutIntoTheErrorCard) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  run.start({"NX_LAUNCHER_SETUP=1", "KIT_MODE=fail_long"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  EXPECT_TRUE(run.wait_log("launcher: setup failed (exit 3)")) << run.log();
  EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bad_pixels(p) > 50; }));
  // A few more frames, read back: still drawn, still running.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.screen_shows([](const Picture& p) { return bad_pixels(p) > 50; }));
  EXPECT_EQ(run.poll(), -1) << run.log();
}

TEST(LauncherSetup, LongVersionIsCutIntoTheGameFilesRows) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true);
  fs::create_directories(run.data() + "/game");
  write_file(run.data() + "/game/build-id.txt", "version " + std::string(20000, '9') + "\n");
  run.start({});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  run.keys(id, {"Down"});
  EXPECT_TRUE(run.wait_log("launcher: page Game files")) << run.log();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.screen_shows(nav_focused));
  EXPECT_EQ(run.poll(), -1) << run.log();
}

TEST(LauncherPad, PagesByShouldersQuickSettingsFromSettingsAndQuit) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true);
  // R five times and L five times, into the Settings rows down to "Open settings", B
  // closes the menu, R to Quit and its row. Each press lasts two launcher frames: the
  // library repeats a d-pad held for 0.275 s, which a loaded machine's six frames (the
  // default) can take, and the extra moves walked the navigation column instead.
  std::string pad;
  for (const char* press : {"40:r", "60:r", "80:r", "100:r", "120:r", "140:r", "160:l", "180:l", "200:l", "220:l",
                            "250:right", "270:down", "290:down", "310:south", "360:east", "400:r", "420:r", "440:r",
                            "470:right", "490:south"})
    pad += std::string(press) + ":2;";
  run.start({"NX_TEST_PAD=" + pad});
  EXPECT_TRUE(run.ended_with(0)) << run.log();
  const std::string log = run.log();
  std::size_t at = 0;
  for (const char* line :
       {"launcher: page Game files", "launcher: page Settings", "launcher: page Mods", "launcher: page Updates",
        "launcher: page Quit", "launcher: page Play", "launcher: page Quit", "launcher: page Updates",
        "launcher: page Mods", "launcher: page Settings", "overlay: menu opened", "overlay: menu closed (B)",
        "launcher: page Mods", "launcher: page Updates", "launcher: page Quit", "launcher: quit"}) {
    const std::size_t next = log.find(line, at);
    ASSERT_NE(next, std::string::npos) << "no \"" << line << "\" after offset " << at << ":\n" << log;
    at = next + 1;
  }
}

// The launcher's keys as the README gives them, each tried: Up and Down along the page
// list switch pages, Right goes into a page, Esc and Backspace come back, F5 is Play. The
// keys bound to L and R on the keyboard (Q and E) switch nothing: while the launcher
// shows, the keyboard's pad reads nothing.
TEST(LauncherKeys, TheReadmesKeysDriveItAndQAndENothing) {
  // The README's sentences, with its line breaks as blanks.
  std::string readme;
  for (char c : read_file(std::string(NX_SOURCE_DIR) + "/README.md")) readme += c == '\n' ? ' ' : c;
  for (const char* said :
       {"Up and Down along the page list switch pages as the focus passes", "Right goes into the page",
        "Esc or Backspace go back to the page list, and F5 is Play", "L and R, a pad's shoulder buttons, switch pages",
        "(Q and E) belong to the game's keyboard pad, which reads nothing while the launcher shows"})
    EXPECT_NE(readme.find(said), std::string::npos) << "the README no longer says: " << said;
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  // Ready to play, with no game beside it: Play's hand-over fails and says so.
  LauncherRun run(true, false);
  run.start({});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  // Held longer than a frame of a loaded machine: as L, Q would go to Quit, and E back.
  run.hold(id, "q", 500);
  run.hold(id, "e", 500);
  ASSERT_TRUE(run.steer(id, "Down", "Up", to_page(run, "Game files", "Play", +1)));
  const std::string log = run.log();
  EXPECT_EQ(log.find("launcher: page "), log.find("launcher: page Game files\n")) << log;
  const auto in_rows = [](const Picture& p, std::string& seen) {
    const Focus f = focus_of(p);
    seen = f.nav < 0 && f.rows >= 0 ? "the focus in the rows" : "the focus not in the rows";
    return f.nav < 0 && f.rows >= 0 ? LauncherRun::Next::done : LauncherRun::Next::again;
  };
  const auto in_list = [](const Picture& p) {
    const Focus f = focus_of(p);
    return f.nav >= 0 && f.rows < 0;
  };
  for (const char* back : {"BackSpace", "Escape"}) {
    SCOPED_TRACE(back);
    ASSERT_TRUE(run.steer(id, "Right", "Left", in_rows));
    run.key(id, back);
    EXPECT_TRUE(run.screen_shows(in_list)) << run.log();
  }
  ASSERT_TRUE(run.steer(id, "Up", "Down", to_page(run, "Play", "Game files", -1)));
  run.key(id, "F5");
  EXPECT_TRUE(run.wait_log("launcher: could not start orbel (error 2)\n")) << run.log();
  EXPECT_EQ(run.log().find("launcher: page Quit"), std::string::npos) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

TEST(LauncherTour, ShowsTheSampleCardAndEnds) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true);
  run.start({"NX_LAUNCHER_TOUR=30"});
  // The card is the step after the menu. Counted in frames, the steps before it took
  // more than the screen's minute on two loaded cores, so the look starts from there.
  EXPECT_TRUE(run.wait_log("overlay: menu opened (toggle)")) << run.log();
  float fill = -1;
  EXPECT_TRUE(run.screen_shows([&](const Picture& p) {
    fill = bar_fill(p);
    return fill > 0.55f && fill < 0.69f;
  })) << "the bar is filled to " << fill << "\n" << run.log();
  EXPECT_TRUE(run.ended_with(0)) << run.log();
}

TEST(LauncherBrowser, PicksExefsAndRomfsByPadAndBackCloses) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  // The home folder holds "alpha" and "dump"; "dump" the two game folders. Every folder
  // on the way looks like both an ExeFS and a RomFS, so no browser list starts on a
  // disabled "Use this folder" row; here "Shader" is listed after "exefs" and "romfs".
  const std::string dump = run.home() + "/dump";
  fs::create_directories(run.home() + "/alpha");
  for (const std::string& d : {run.home(), dump, dump + "/exefs", dump + "/romfs"}) {
    fs::create_directories(d + "/Shader");
    write_file(d + "/main", "");
    write_file(d + "/sdk", "");
  }
  // Presses by launcher frame, a few frames each and well apart. Rows of the page: Output
  // folder, ExeFS folder, RomFS folder; of the browser: "Use this folder", "Up one
  // folder", "Home folder", then the folders.
  std::string pad;
  std::uint64_t frame = 40;
  auto press = [&](const char* button, int times = 1) {
    for (int i = 0; i < times; ++i, frame += 12) pad += std::to_string(frame) + ":" + button + ":2;";
  };
  press("right");
  press("down");
  press("south");     // the ExeFS browser, at home
  press("down", 4);
  press("south");     // dump
  press("down", 3);
  press("south");     // exefs
  press("south");     // use it
  press("down", 2);
  press("south");     // the RomFS browser, at home
  press("down", 4);
  press("south");     // dump
  press("down", 4);
  press("south");     // romfs
  press("south");     // use it
  press("down");
  press("south");     // the ExeFS browser again, in dump
  press("east");      // Back closes it
  press("down");
  press("south");     // so the page's rows open it once more
  run.start({"NX_TEST_PAD=" + pad});
  EXPECT_TRUE(run.wait_log("launcher: folder browser for the ExeFS, from " + run.home() + "\n"));
  EXPECT_TRUE(run.wait_log("launcher: ExeFS folder " + dump + "/exefs ("));
  EXPECT_TRUE(run.wait_log("launcher: folder browser for the RomFS, from " + run.home() + "\n"));
  EXPECT_TRUE(run.wait_log("launcher: RomFS folder " + dump + "/romfs ("));
  EXPECT_EQ(read_file(run.data() + "/launcher.ini"),
            "exefs=" + dump + "/exefs\r\nromfs=" + dump + "/romfs\r\nromfs_copy=1\r\n");
  const std::string again = "launcher: folder browser for the ExeFS, from " + dump + "\n";
  EXPECT_TRUE(eventually([&] {
    const std::string log = run.log();
    return log.find(again) != std::string::npos && log.find(again) != log.rfind(again);
  })) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// A folder with more folders than the browser lists: the list says so (and the log).
TEST(LauncherBrowser, ListingCutAtItsCapSaysSo) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  for (int i = 0; i <= 2000; ++i) fs::create_directory(run.home() + "/f" + std::to_string(i));
  // Into the page, down to the ExeFS row, open its browser at home.
  run.start({"NX_TEST_PAD=40:right:2;52:down:2;64:south:2"});
  EXPECT_TRUE(run.wait_log("launcher: folder browser for the ExeFS, from " + run.home() + "\n"));
  EXPECT_TRUE(run.wait_log("launcher: " + run.home() + " holds more than 2000 folders; the list shows 2000 of them\n"));
  EXPECT_EQ(run.poll(), -1) << run.log();
}

TEST(LauncherProfiles, AddsAProfileWithABuiltInIconByKeys) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true);
  run.start({});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  // Settings, its first row "Profiles": the dialog opens on its profile list.
  run.keys(id, {"Down", "Down", "Right", "Return"});
  EXPECT_TRUE(run.wait_log("launcher: page Settings")) << run.log();
  // Past the name field (the new profile takes the shown name) to the second row of
  // icons: "Teal cross".
  run.keys(id, {"Down", "Down", "Down", "Down", "Right", "Right", "space"});
  // "Use this profile" is under it; "Add profile" beside that.
  run.keys(id, {"Down", "Right", "space"});
  const std::string store = run.data() + "/user/profiles.txt";
  EXPECT_TRUE(eventually([&] { return read_file(store).find("\"Tovrin\" \"builtin:5\"\n") != std::string::npos; }))
      << read_file(store);
  EXPECT_NE(read_file(store).find("TESSARINE_PROFILES_1 0 2\n"), std::string::npos) << read_file(store);
  EXPECT_NE(read_file(store).find("\"Tovrin\" \"\"\n"), std::string::npos) << read_file(store);
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// The first page of a ready folder is Play: Enter on its entry goes into the page, Enter
// on the Play row hands over to "orbel --play", whose demo keeps presenting until its
// window is closed.
TEST(LauncherPlay, EnterTwiceStartsTheDemoUntilItsWindowCloses) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true);
  run.start({"NX_DEMO_SCENARIO=frames"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  run.keys(id, {"Return", "Return"});
  EXPECT_TRUE(run.ended_with(0)) << run.log();
  ASSERT_TRUE(run.wait_log("[guest] demo: 3 frames presented")) << run.log();
  std::string game;
  ASSERT_TRUE(eventually([&] {
    game = find_window({"Tarrowfell Orbel"});
    return !game.empty();
  }));
  EXPECT_EQ(read_file(run.data() + "/nx.log").find("window closed\n"), std::string::npos) << run.log();
  // The game runs in the folder the launcher was started in, not the program's.
  const std::string pid = xdotool({"getwindowpid", game});
  ASSERT_FALSE(pid.empty());
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/cwd", ec), fs::current_path()) << ec.message();
  EXPECT_NE(fs::current_path(), fs::path(run.program()));
  ASSERT_TRUE(request_close(std::stoul(game)));
  EXPECT_TRUE(run.wait_log("window closed\n")) << run.log();
  EXPECT_TRUE(eventually([&] { return find_windows({"Tarrowfell Orbel"}).empty(); }));
}

// The launcher started on one data folder (NX_DATA_ROOT) switches to another that is set
// up: Play starts the game on the folder switched to, not on the one it was started with.
TEST(LauncherPlay, AfterSwitchingTheOutputFolderTheGameRunsThere) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(false);
  const std::string ready = ready_folder_in(run.home());
  run.start({"NX_TEST_PAD=" + switch_output_and_play_pad()});
  EXPECT_TRUE(run.ended_with(0)) << run.log();
  EXPECT_NE(run.log().find("launcher: output folder " + ready + " (ready=yes"), std::string::npos) << run.log();
  const std::string game_log = ready + "/nx.log";
  EXPECT_TRUE(eventually([&] { return read_file(game_log).find("[guest] demo: done") != std::string::npos; }))
      << "the game's log in the folder switched to:\n"
      << read_file(game_log) << "\nin the folder started with:\n"
      << run.log();
  EXPECT_EQ(run.log().find("Game setup required"), std::string::npos) << run.log();
  // A game started on the wrong folder waits on its box.
  for (const std::string& box : find_windows({"Game setup required"})) request_close(std::stoul(box));
}

TEST(LauncherPlay, MissingGameExecutableKeepsTheLauncherAndPlayTriesAgain) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  LauncherRun run(true, false);
  run.start({});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  const std::string line = "launcher: could not start orbel (error 2)\n";
  run.keys(id, {"F5"});
  ASSERT_TRUE(run.wait_log(line)) << run.log();
  run.keys(id, {"F5"});
  EXPECT_TRUE(eventually([&] {
    const std::string log = run.log();
    return log.find(line) != log.rfind(line);
  })) << run.log();
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// A release server whose list of releases waits until the test lets it answer.
class ReleaseServer {
 public:
  ReleaseServer() {
    const std::string name = "Tessarine-2.0.0-Linux-x64.zip";
    const std::string releases =
        "[{\"tag_name\":\"v2.0.0\",\"html_url\":\"" + server_.base() +
        "/notes\",\"draft\":false,\"assets\":[{\"name\":\"" + name + "\",\"browser_download_url\":\"" +
        server_.base() + "/dl/a.zip\",\"digest\":\"sha256:" + std::string(64, '0') + "\",\"size\":5242880}]}]";
    server_.on("/repos/o/r/releases", [this, releases](HttpServer::Conn& c) {
      while (!go_ && !c.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      HttpServer::reply(200, releases)(c);
    });
  }
  std::string base() const { return server_.base(); }
  bool asked() { return !server_.requests().empty(); }
  void answer() { go_ = true; }

 private:
  std::atomic<bool> go_{false};
  HttpServer server_;
};

// Rows of the option list tinted by the accent: the highlighted row's fill.
int highlighted_pixels(const Picture& p) {
  int n = 0;
  for (u32 y = 0; y < p.height; ++y)
    for (u32 x = u32(kContentLeft) + 20; x < u32(kContentLeft) + 200; ++x) {
      const u8* c = p.at(x, y);
      n += c[0] > 70 && c[0] > c[1] + 30 && c[0] > c[2];
    }
  return n;
}

std::vector<std::string> update_env(const ReleaseServer& server) {
  return {"TESSARINE_UPDATE_API=" + server.base(), "TESSARINE_UPDATE_AS=1.0.0", "-TESSARINE_UPDATE_REPO",
          "-TESSARINE_UPDATE_TEST", "-TESSARINE_MANAGED", "-RETCOMM_HOME", "-VEDUZOZIDEZEVI"};
}

TEST(LauncherUpdates, CheckFromTheUpdatesPageOffersUpdateNow) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  ReleaseServer server;
  server.answer();
  LauncherRun run(true);
  write_file(run.program() + "/update.ini", "repo=o/r\n");
  run.start(update_env(server));
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  // Down the navigation column to Updates, into its rows, to "Check for updates"; each
  // key once the launcher shows what the one before did (the page in its log, the
  // focus on the screen).
  ASSERT_TRUE(run.steer(id, "Down", "Up", to_page(run, "Updates", "Play", +1)));
  Picture before;
  ASSERT_TRUE(look_until([&] { return read_screen(before); }));
  int first_row = -1;
  ASSERT_TRUE(run.steer(id, "Right", "Left", [&](const Picture& p, std::string& seen) {
    const Focus f = focus_of(p);
    const bool in_rows = f.nav < 0 && f.rows >= 0;
    seen = in_rows ? "the focus in the rows" : "the focus not in the rows";
    first_row = f.rows;
    return in_rows ? LauncherRun::Next::done : LauncherRun::Next::again;
  }));
  // "Check for updates" is the second row and the last.
  int last_row = -1;
  ASSERT_TRUE(run.steer(id, "Down", "Up", [&](const Picture& p, std::string& seen) {
    const Focus f = focus_of(p);
    seen = "the focus outline's top at y " + std::to_string(f.rows) + " in the rows (the first row's at " +
           std::to_string(first_row) + ")";
    last_row = f.rows;
    if (f.rows < 0) return LauncherRun::Next::wrong;
    return f.rows > first_row ? LauncherRun::Next::done : LauncherRun::Next::again;
  }));
  // Down on the last row keeps the focus there: no entry of the navigation column takes
  // it, so no other page opens.
  run.key(id, "Down");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Picture still;
  ASSERT_TRUE(look_until([&] { return read_screen(still); }));
  EXPECT_EQ(focus_of(still).rows, last_row);
  EXPECT_EQ(focus_of(still).nav, -1);
  EXPECT_EQ(run.page(), "Updates");
  // Not steered: a second Return would start the update.
  run.key(id, "Return");
  EXPECT_TRUE(run.wait_log("update: version 2.0.0 is available")) << run.log();
  int lit = 0;
  EXPECT_TRUE(run.screen_shows([&](const Picture& p) {
    lit = highlighted_pixels(p);
    return lit > 2000;
  })) << lit << " accent-tinted pixels in the rows; " << highlighted_pixels(before) << " before the check";
  EXPECT_LT(highlighted_pixels(before), 1000);
  EXPECT_EQ(run.poll(), -1) << run.log();
}

// F5 while a check runs (started at once by "--config"): Play waits for the updater, so
// the launcher's log has the check's result before it hands over.
TEST(LauncherUpdates, PlayByF5WaitsForARunningCheck) {
  std::string why;
  if (!start_display(kW, kH, why)) GTEST_SKIP() << why;
  ReleaseServer server;
  LauncherRun run(true);
  write_file(run.program() + "/update.ini", "repo=o/r\n");
  run.start(update_env(server), {"--config"});
  const std::string id = run.window();
  ASSERT_FALSE(id.empty()) << run.log();
  ASSERT_TRUE(eventually([&] { return server.asked(); }));
  // The page change after F5 is logged in a later frame than F5 is seen.
  run.keys(id, {"F5", "Down"});
  ASSERT_TRUE(run.wait_log("launcher: page Game files")) << run.log();
  EXPECT_EQ(run.poll(), -1) << "handed over while the updater was checking";
  server.answer();
  EXPECT_TRUE(run.ended_with(0)) << run.log();
  ASSERT_TRUE(run.wait_log("entering nnMain")) << run.log();
  const std::string launcher_log = read_file(run.data() + "/nx.log.prev");
  EXPECT_NE(launcher_log.find("update: version 2.0.0 is available"), std::string::npos) << launcher_log;
  EXPECT_TRUE(run.wait_log("[guest] demo: done")) << run.log();
}

}  // namespace
}  // namespace nx::test
