// The launcher started from a terminal (a pseudo-terminal of the test's own, with the
// launcher in its foreground): Play hands the terminal over to the game, so the process
// the terminal started ends only with the game and with its code, and Ctrl+C typed there
// ends the game as a window close does.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/launcher_run/program_copy.h"
#include "tests/launcher_run/switch_output.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

extern char** environ;

namespace nx::test {
namespace {

std::vector<std::string> game_windows() { return find_windows({"Tarrowfell Orbel"}); }

// Waits far longer than `eventually`: the launcher and then the game each bring up the
// CPU driver on a machine other tests load too.
template <class F>
bool within_minutes(F&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// "orbel-launcher" beside "orbel" on the demo's data folder, started on a new
// pseudo-terminal whose foreground it is, pressing Play (Plus on the virtual pad) once
// it shows. The terminal's output is read all along, as a terminal would. Switched, the
// data folder it starts on is not set up, and the user switches to one that is in a home
// folder of the test's own before Play.
class TerminalRun {
 public:
  explicit TerminalRun(const std::string& scenario, bool switched = false) {
    const std::string launcher = place_program(program_.path(), "orbel-launcher");
    place_program(program_.path(), "orbel");
    if (switched) game_data_ = ready_folder_in(home_.path());
    else write_game_data(data_.path());
    write_file(data_.path() + "/pc-settings.ini", "width=640\nheight=360\n");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "NX_", 3) != 0 && !(switched && std::strncmp(*e, "HOME=", 5) == 0)) env.push_back(*e);
    env.insert(env.end(), {"NX_DATA_ROOT=" + data_.path(), "NX_DEMO_SCENARIO=" + scenario,
                           "NX_TEST_PAD=" + (switched ? switch_output_and_play_pad() : std::string("30:start")),
                           "NX_GPU_HANG_MS=60000"});
    if (switched) env.push_back("HOME=" + home_.path());
    std::vector<char*> envp, argv = {const_cast<char*>(launcher.c_str()), nullptr};
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      // A terminal's shell starts its foreground job with Ctrl+C's signal in its default
      // state; a runner started in the background of a script (SIGINT ignored) or from a
      // thread that blocks it would pass that on, and the game would never hear Ctrl+C.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_.load()) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;  // every writer gone
        std::lock_guard lock(mutex_);
        out_.append(buf, size_t(n));
      }
      drained_.store(true);
    });
  }
  ~TerminalRun() {
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // A game started on its own would outlive the test's terminal; one on a folder that
    // is not set up waits on its box.
    for (const std::string& id : game_windows()) request_close(std::stoul(id));
    for (const std::string& id : find_windows({"Game setup required"})) request_close(std::stoul(id));
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  // The exit code (128 + signal when killed); -1 while it runs.
  int poll_end() {
    if (code_ >= 0) return code_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  void type(const char* text) { ASSERT_EQ(write(master_, text, std::strlen(text)), ssize_t(std::strlen(text))); }
  std::string log(const char* name = "nx.log") const { return read_file(data_.path() + "/" + name); }
  // The game's log: in the folder switched to, when switched.
  std::string game_log() const { return game_data_.empty() ? log() : read_file(game_data_ + "/nx.log"); }
  std::string output() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  // Everything the terminal was given, once every writer is gone: the process's end is
  // seen before the reader has taken its last lines.
  std::string whole_output() {
    within_minutes([&] { return drained_.load(); });
    return output();
  }
  std::string report() {
    return "\nterminal:\n" + output() + "\nlog:\n" + log() + "\nlauncher's log:\n" + log("nx.log.prev") +
           (game_data_.empty() ? "" : "\nlog in the folder switched to:\n" + game_log());
  }

 private:
  TempDir program_, data_, home_;
  std::string game_data_;
  int master_ = -1;
  pid_t pid_ = -1;
  int code_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false}, drained_{false};
  std::mutex mutex_;
  std::string out_;
};

TEST(LauncherTerminal, PlayKeepsTheTerminalUntilTheGameEndsAndCtrlCEndsTheGame) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TerminalRun run("frames");
  ASSERT_TRUE(run.started());
  // The game runs its frame loop once the demo is done.
  ASSERT_TRUE(within_minutes([&] {
    return run.poll_end() >= 0 || run.log().find("[guest] demo: done") != std::string::npos;
  })) << run.report();
  ASSERT_EQ(run.poll_end(), -1) << "the terminal's process ended while the game runs" << run.report();
  EXPECT_NE(run.log("nx.log.prev").find("launcher: play in this terminal\n"), std::string::npos) << run.report();
  run.type("\x03");
  ASSERT_TRUE(within_minutes([&] { return run.poll_end() >= 0; })) << "Ctrl+C did not end the game" << run.report();
  EXPECT_EQ(run.poll_end(), 0) << run.report();
  EXPECT_NE(run.log().find("stopping on SIGINT: closing as the game window's close does"), std::string::npos)
      << run.report();
  EXPECT_TRUE(eventually([] { return game_windows().empty(); })) << "a game window is left" << run.report();
}

TEST(LauncherTerminal, TheTerminalsProcessEndsWithTheGamesCode) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TerminalRun run("crash");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(within_minutes([&] { return run.poll_end() >= 0; })) << run.report();
  EXPECT_EQ(run.poll_end(), 128 + SIGSEGV) << run.report();
  EXPECT_NE(run.whole_output().find("CRASH: exception 0000000b"), std::string::npos) << run.report();
}

// Play in the terminal after switching the output folder: the game, in the launcher's
// place, runs on the folder switched to, not on the one the launcher was started with.
TEST(LauncherTerminal, AfterSwitchingTheOutputFolderTheGameRunsThere) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TerminalRun run("", true);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(within_minutes([&] { return run.poll_end() >= 0; })) << "the game did not end" << run.report();
  EXPECT_EQ(run.poll_end(), 0) << run.report();
  EXPECT_NE(run.log().find("launcher: play in this terminal\n"), std::string::npos) << run.report();
  EXPECT_NE(run.game_log().find("[guest] demo: done"), std::string::npos) << run.report();
}

}  // namespace
}  // namespace nx::test
