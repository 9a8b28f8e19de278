// SIGINT and SIGTERM end the demo game as closing its window does: exit code 0, the
// same files saved and the same last log lines. A second signal ends a close that
// cannot finish. Programs we start get no blocked signals from us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/spawn.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace {

namespace fs = std::filesystem;
using nx::test::eventually;
using nx::test::read_file;
using nx::test::TempDir;

bool have(const char* program) {
  return nx::test::run_child("sh", {"-c", std::string("command -v ") + program}).code == 0;
}

#define NEEDS_DISPLAY_AND_XDOTOOL()                                              \
  const char* display = std::getenv("DISPLAY");                                  \
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set"; \
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)"

// One run of `orbel --play` on a fresh demo data folder that stays until it is closed,
// on Mesa's CPU driver under the validation layer.
struct GameRun {
  TempDir dir;
  std::string data = dir / "data";
  std::string vk = dir / "vk";

  std::unique_ptr<nx::test::Background> start(std::vector<std::string> env, int err_fd = -1) {
    nx::test::write_game_data(data);
    fs::create_directories(vk + "/xdg");
    chmod((vk + "/xdg").c_str(), 0700);
    nx::test::write_file(vk + "/vk_layer_settings.txt",
                         "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                         "khronos_validation.report_flags = error,warn\n"
                         "khronos_validation.log_filename = " + vk + "/validation.log\n");
    env.insert(env.end(), {"NX_DATA_ROOT=" + data, "NX_DEMO_SCENARIO=window",
                           "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                           "XDG_RUNTIME_DIR=" + vk + "/xdg", "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
                           "VK_LAYER_SETTINGS_PATH=" + vk});
    return std::make_unique<nx::test::Background>(std::vector<std::string>{NX_ORBEL_PATH, "--play"}, env, err_fd);
  }

  std::string log() const { return read_file(data + "/nx.log"); }

  // The demo has done its frames and waits for its window to close.
  bool running(nx::test::Background& p) const {
    return eventually([&] { return p.poll() >= 0 || log().find("[guest] demo: done\n") != std::string::npos; }) &&
           p.poll() < 0;
  }

  std::string validation_errors() const {
    std::string v = read_file(vk + "/validation.log");
    return v.find("Validation Error") == std::string::npos ? "" : v;
  }

  // What the run left in the data folder: every file's path, and the pipeline files'
  // sizes (the recipes and the cache of the same frames).
  std::map<std::string, std::uintmax_t> files() const {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (!e.is_regular_file()) continue;
      std::string name = fs::relative(e.path(), data).string();
      out[name] = name.rfind("pipeline", 0) == 0 ? e.file_size() : 0;
    }
    return out;
  }
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The game window of process `pid`, "" until it exists.
std::string window_of(int pid) { return nx::test::find_window({.title = "Tarrowfell Orbel", .pid = pid}); }

// The log from the close on: "window closed" and what the shutdown logs after it,
// without a hang report the idle demo may interleave.
std::vector<std::string> close_lines(const std::string& log) {
  auto at = log.rfind("\nwindow closed\n");
  if (at == std::string::npos) return {};
  std::istringstream in(log.substr(at + 1));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("hang", 0) != 0 && line.rfind(" ", 0) != 0) lines.push_back(line);
  return lines;
}

// Signal ids of the threads of `pid` that do not block `sig`, but the one waiting for it.
std::vector<std::string> threads_not_blocking(int pid, int sig) {
  std::vector<std::string> out;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string comm = trim(read_file(t.path().string() + "/comm"));
    std::string status = read_file(t.path().string() + "/status");
    auto at = status.find("SigBlk:");
    if (at == std::string::npos) continue;  // ended meanwhile
    unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    if (!(mask & (1ull << (sig - 1))) && comm != "signals") out.push_back(comm);
  }
  return out;
}

struct Case {
  const char* name;
  int sig;
  bool headless;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StopSignal : public testing::TestWithParam<Case> {};

TEST_P(StopSignal, EndsTheGameAsClosingItsWindowDoes) {
  NEEDS_DISPLAY_AND_XDOTOOL();
  const Case& c = GetParam();
  std::vector<std::string> env;
  if (c.headless) env.push_back("NX_HEADLESS=1");

  // The run ended by closing its window, once for each environment: the cases with the
  // same one in this process compare against the same close.
  static std::map<bool, std::unique_ptr<GameRun>> closed_runs;
  if (!closed_runs[c.headless]) {
    auto run = std::make_unique<GameRun>();
    auto p = run->start(env);
    std::string id;
    ASSERT_TRUE(eventually([&] { return p->poll() >= 0 || !(id = window_of(p->pid())).empty(); }));
    ASSERT_TRUE(run->running(*p)) << "ended with " << p->poll() << ":\n" << run->log();
    ASSERT_TRUE(nx::test::request_close(std::stoul(id)));
    ASSERT_TRUE(eventually([&] { return p->poll() >= 0; })) << "still running after the close request";
    ASSERT_EQ(p->poll(), 0) << run->log();
    closed_runs[c.headless] = std::move(run);
  }
  const GameRun& closed = *closed_runs[c.headless];

  GameRun signalled;
  {
    auto p = signalled.start(env);
    ASSERT_TRUE(signalled.running(*p)) << "ended with " << p->poll() << ":\n" << signalled.log();
    // A thread that let the signal through would be killed by it, and the process with it.
    EXPECT_EQ(threads_not_blocking(p->pid(), c.sig), std::vector<std::string>{});
    ASSERT_EQ(kill(p->pid(), c.sig), 0);
    ASSERT_TRUE(eventually([&] { return p->poll() >= 0; })) << "still running after the signal";
    EXPECT_EQ(p->poll(), 0) << signalled.log();
  }

  std::string log = signalled.log();
  std::string said = std::string("stopping on ") + (c.sig == SIGINT ? "SIGINT" : "SIGTERM");
  EXPECT_NE(log.find("\n" + said), std::string::npos) << log;
  std::vector<std::string> lines = close_lines(closed.log());
  ASSERT_FALSE(lines.empty()) << closed.log();
  EXPECT_EQ(close_lines(log), lines) << log;
  auto files = closed.files();
  EXPECT_EQ(signalled.files(), files);
  for (const char* prefix : {"pipeline_keys_", "pipelines_"})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](auto& f) { return f.first.rfind(prefix, 0) == 0; }))
        << prefix << "*.bin not saved";
  EXPECT_EQ(closed.validation_errors(), "");
  EXPECT_EQ(signalled.validation_errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(Case{"Term", SIGTERM, false}, Case{"Int", SIGINT, false},
                                         Case{"TermHeadless", SIGTERM, true}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// With no display there is no window and no window thread to close it: the demo runs on
// until a signal ends it, the same way.
TEST(StopSignalNoWindow, EndsTheGameWithoutAWindow) {
  GameRun run;
  auto p = run.start({"DISPLAY=:1999"});
  ASSERT_TRUE(run.running(*p)) << "ended with " << p->poll() << ":\n" << run.log();
  ASSERT_NE(run.log().find("[guest] demo: native window none\n"), std::string::npos) << run.log();
  ASSERT_EQ(kill(p->pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return p->poll() >= 0; })) << "still running after the signal";
  EXPECT_EQ(p->poll(), 0) << run.log();
  EXPECT_NE(run.log().find("\nstopping on SIGTERM"), std::string::npos) << run.log();
  EXPECT_EQ(run.validation_errors(), "");
}

// Standard error into a pipe nobody reads, filled before the signal: the close saves
// the pipeline files, then waits forever to flush the log's buffered lines into it.
TEST(StopSignalTwice, SecondSignalEndsACloseThatCannotFinish) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  GameRun run;
  auto p = run.start({}, pipe_fds[1]);
  ASSERT_TRUE(run.running(*p)) << "ended with " << p->poll() << ":\n" << run.log();
  // A second, non-blocking opening of the pipe's write end fills it; the program's own
  // stays blocking.
  int filler = open(("/proc/self/fd/" + std::to_string(pipe_fds[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  char block[4096] = {};
  while (write(filler, block, sizeof block) > 0) {
  }
  while (write(filler, block, 1) > 0) {
  }
  close(filler);

  ASSERT_EQ(kill(p->pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] {
    return p->poll() >= 0 || run.log().find("at shutdown\n") != std::string::npos;
  })) << run.log();
  EXPECT_EQ(p->poll(), -1) << "the close finished although standard error was full:\n" << run.log();
  ASSERT_EQ(kill(p->pid(), SIGINT), 0);
  ASSERT_TRUE(eventually([&] { return p->poll() >= 0; })) << "still running after the second signal";
  EXPECT_EQ(p->poll(), 128 + SIGINT) << "ends killed by the second signal";
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// The program's threads block SIGINT and SIGTERM; a program it starts must not inherit that.
TEST(SpawnedPrograms, StartWithNoSignalBlocked) {
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
  std::string out;
  int code = nx::plat::run_capture("grep", {"SigBlk", "/proc/self/status"}, out);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trim(out), "SigBlk:\t0000000000000000");
}

}  // namespace
