// The launcher's start: whether it is shown, its frame loop, and the hand-over to the
// game (in this process, or in "orbel --play" started beside the program).
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher/launcher.h"
#include "launcher/launcher_start.h"
#include "launcher/screen.h"
#include "launcher/state.h"
#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "nvn/device/nvn_ui_frame.h"
#include "overlay/overlay.h"
#include "overlay/overlay_ui.h"
#include "platform/os/crash.h"
#include "platform/os/input/input.h"
#include "platform/os/library.h"
#include "platform/os/message_box.h"
#include "platform/os/plat.h"
#include "platform/os/spawn.h"
#include "runtime/log.h"
#include "tools/test_pad.h"

namespace nx::launcher {

namespace {

constexpr std::uint64_t kFrameNs = 16'000'000;

bool name_is(const std::string& path, const char* name) {
  const std::string file = std::filesystem::path(path).filename().string();
  if (file.size() != std::strlen(name)) return false;
  for (std::size_t i = 0; i < file.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(file[i])) != name[i]) return false;
  return true;
}

// Stops the start when the game executable would run files that are not set up, naming
// the data folder it looked at: a mistyped NX_DATA_ROOT names a folder that does not exist,
// or a file.
void game_check(const std::string& exe) {
  if (env_on("NX_HEADLESS") || !is_game_executable(exe)) return;
  const std::string root = plat::data_root(), origin = plat::data_root_origin();
  std::error_code ec;
  std::string text;
  if (!std::filesystem::is_directory(root, ec)) {
    const char* what = std::filesystem::exists(root, ec) ? "is not a folder" : "does not exist";
    log("game: cannot start: the data folder %s (%s) %s", root.c_str(), origin.c_str(), what);
    text = "The data folder " + root + " (" + origin + ") " + what +
           ".\n\nCheck its name, or open orbel-launcher, select your game files and complete Set up game files.";
  } else {
    const Status status = check_status(find_kit());
    if (status.code == 0) return;
    log("game: cannot start: %s (data folder %s, %s)", status.message.c_str(), root.c_str(), origin.c_str());
    text = status.message + "\n\nData folder: " + root + " (" + origin +
           ")\n\nOpen orbel-launcher, select your game files and complete Set up game files.";
  }
  plat::message_box("Tessarine - Game setup required", text, true);
  plat::exit_process(1);
}

// Starts "orbel --play" beside the program with this data folder; returns only when
// that failed. Started from a terminal, the launcher becomes the game, so the terminal
// (and a script that started the launcher) waits for the game, gets its exit code, and
// its Ctrl+C ends the game as a window close does; otherwise the game starts on its own
// and the launcher ends.
void start_game(const std::string& exe) {
  const std::string folder = std::filesystem::path(exe).parent_path().string();
  const std::string game = folder + "/orbel";
  int error = 0;
  // The data folder goes into the game's copy of the environment only: libraries of
  // this process read theirs on threads of their own.
  const std::vector<std::string> set = {"NX_DATA_ROOT=" + plat::data_root()};
  if (plat::in_terminal_foreground()) {
    log("launcher: play in this terminal");
    plat::replace_process(game, {"--play"}, set, &error);
  } else if (plat::start_detached(game, {"--play"}, "", {}, set, &error)) {
    plat::exit_process(0);
  }
  log("launcher: could not start orbel (error %d)", error);
  overlay::ui::notify("Could not start orbel. Check that it is in the same folder as the launcher.");
}

// The page tour: N frames a step through the pages, the menu and a sample card.
void tour_step(State& s, std::uint64_t step) {
  // Keyboard focus moves with the page, as after L or R: left on the old page's entry it
  // would switch back to it.
  auto show_page = [&s](std::int32_t page) {
    if (s.page.exchange(page) == page) return;
    s.focus_nav = true;
    s.hold_frames = 3;
  };
  if (step <= 4) {
    show_page(std::int32_t(step));
  } else if (step == 5) {
    if (!overlay::is_open()) {
      show_page(2);
      overlay::toggle();
    }
  } else if (step == 6) {
    if (overlay::is_open()) overlay::toggle();
    show_page(1);
    s.demo_job = true;
    s.job.progress.store(0.62f);
    std::lock_guard lock(s.job.mutex);
    if (s.job.started_ns == 0) s.job.started_ns = plat::monotonic_ns();
    s.job.caption = "Translating the shaders";
  } else if (!updates_busy()) {
    plat::exit_process(0);
  }
}

void show(bool config_mode) {
  State& s = state();
  s.kit = find_kit();
  s.config = load_config();
  s.config_mode = config_mode;
  refresh_status();
  updates_init(config_mode);
  log("launcher: shown (%s; %s; kit %s)", config_mode ? "configuration" : "setup",
      s.status.message.empty() ? "ready" : s.status.message.c_str(),
      s.kit.script.empty() ? "none" : s.kit.script.c_str());
  if (!config_mode) s.page.store(s.status.code != 0 ? 1 : 0);
  s.shown_ns = plat::monotonic_ns();
  overlay::set_screen(&screen);
  const std::uint64_t tour = tour_frames();
  const std::string setup = plat::env("NX_LAUNCHER_SETUP").value_or("");
  if (!setup.empty() && setup[0] == '1') {
    start_setup();
  } else if (s.status.code == 2 && s.pair.status == 1) {
    // A needed rebuild runs by itself.
    s.page.store(1);
    start_setup();
  }
  test_pad_start();

  for (std::uint64_t n = 0;;) {
    const std::uint64_t t0 = plat::monotonic_ns();
    test_pad_frame(n);
    plat::PadState pad;
    plat::read_pad(pad);  // runs the overlay's pad filter, which the screen reads
    if (tour != 0) tour_step(s, n / tour);
    if (!nvn::present_ui_frame()) plat::sleep_ns(std::int64_t(kFrameNs));
    if (s.quit_requested.load()) {
      log("launcher: quit");
      plat::exit_process(0);
    }
    ++n;
    // Play waits for a running setup job and for the updater, which may be replacing
    // the program's files.
    if (s.play_requested.load() && !s.job.running.load() && !updates_busy()) {
      refresh_status();
      if (s.status.code == 0) {
        const std::string exe = plat::executable_path();
        if (!exe.empty() && name_is(exe, "orbel-launcher")) {
          start_game(exe);
          s.play_requested.store(false);
          continue;  // the failed start's frame is not paced
        }
        log("launcher: play (%llu frames shown)", static_cast<unsigned long long>(n));
        if (overlay::is_open()) overlay::toggle();
        overlay::set_screen(nullptr);
        return;
      }
      s.play_requested.store(false);
    }
    const std::uint64_t spent = plat::monotonic_ns() - t0;
    if (spent < kFrameNs) plat::sleep_ns(std::int64_t(kFrameNs - spent));
  }
}

}  // namespace

bool env_on(const char* name) {
  const std::string v = plat::env(name).value_or("");
  return !v.empty() && v != "0";
}

bool is_game_executable(const std::string& exe) { return !exe.empty() && name_is(exe, "orbel"); }

std::uint64_t tour_frames() {
  const std::string text = plat::env("NX_LAUNCHER_TOUR").value_or("");
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == text.c_str() || errno != 0 || n < 1) return 0;
  return std::uint64_t(n);
}

StartDecision decide(const std::vector<std::string>& args, const std::string& exe) {
  StartDecision d;
  bool play = false;
  for (const std::string& a : args) {
    d.config_mode = d.config_mode || a == "--config";
    play = play || a == "--play";
  }
  if (play) return d;
  if (is_game_executable(exe) && !d.config_mode) return d;
  const bool opted_out = env_on("NX_NO_LAUNCHER") || env_on("NX_HEADLESS") || env_on("NX_INPUT_SCRIPT") ||
                         env_on("NX_INPUT_REPLAY");
  d.show = !opted_out || (d.config_mode && !env_on("NX_HEADLESS"));
  return d;
}

void run() {
  recover();
  if (!overlay::enabled()) return;
  const std::string exe = plat::executable_path();
  const StartDecision d = decide(plat::program_args(), exe);
  if (!d.show) {
    game_check(exe);
    return;
  }
  show(d.config_mode);
}

}  // namespace nx::launcher
