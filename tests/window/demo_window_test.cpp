// The program's own window on the demo game: title, full-screen keys sent as X key
// events, the settings file, close, and NX_HEADLESS.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

extern char** environ;

namespace {

using nx::test::TempDir;

constexpr const char* kTitle = "Tarrowfell Orbel (Switch recomp)  -  F11: fullscreen";

bool have(const char* program) {
  return nx::test::run_child("sh", {"-c", std::string("command -v ") + program}).code == 0;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string xdotool(const std::vector<std::string>& args) { return trim(nx::test::run_child("xdotool", args).out); }

// orbel --play on a data folder, running in the background in a group of its own.
class Program {
 public:
  Program(const std::string& data, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "NX_", 3) != 0) env.push_back(*e);
    env.push_back("NX_DATA_ROOT=" + data);
    env.push_back("NX_DEMO_SCENARIO=window");
    for (const std::string& e : extra_env) env.push_back(e);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      // Its log is read from the data folder.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(NX_ORBEL_PATH), const_cast<char*>("--play"), nullptr};
      execve(NX_ORBEL_PATH, argv, envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && code_ < 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code once the program ended, -1 while it runs.
  int poll() {
    int status = 0;
    if (code_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

template <class F>
bool eventually(F&& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The program's game window (by its process id and title), "" until it exists.
std::string window_of(Program& p) {
  std::string ids = xdotool({"search", "--all", "--pid", std::to_string(p.pid()), "--name", "Tarrowfell Orbel"});
  return ids.substr(0, ids.find('\n'));
}

std::string geometry(const std::string& id) {
  std::string g = xdotool({"getwindowgeometry", "--shell", id});
  auto field = [&](const char* name) {
    auto at = g.find(std::string(name) + "=");
    return at == std::string::npos ? std::string() : g.substr(at + std::strlen(name) + 1, g.find('\n', at) - at - std::strlen(name) - 1);
  };
  return field("X") + "," + field("Y") + " " + field("WIDTH") + "x" + field("HEIGHT");
}

// The window manager's close request, as a title-bar close button sends it.
void request_close(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(std::stoul(id));
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

bool mapped(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes a{};
  bool viewable = XGetWindowAttributes(d, Window(std::stoul(id)), &a) && a.map_state == IsViewable;
  XCloseDisplay(d);
  return viewable;
}

#define NEEDS_DISPLAY_AND_XDOTOOL()                                                        \
  const char* display = std::getenv("DISPLAY");                                            \
  if (!display || !display[0]) GTEST_SKIP() << "no display: DISPLAY is not set";           \
  if (!have("xdotool")) GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)"

TEST(DemoWindow, FullScreenKeysWriteTheSettingsAndCloseEndsWithZero) {
  NEEDS_DISPLAY_AND_XDOTOOL();
  TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::write_file(dir / "pc-settings.ini", "width=960\nheight=540\n");
  Program p(dir.path(), {});
  std::string id;
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || !(id = window_of(p)).empty(); }))
      << "no window; log:\n" << nx::test::read_file(dir / "nx.log");
  ASSERT_FALSE(id.empty()) << "the program ended with " << p.poll() << ":\n" << nx::test::read_file(dir / "nx.log");
  EXPECT_EQ(xdotool({"getwindowname", id}), kTitle);
  EXPECT_TRUE(eventually([&] { return mapped(id); }));
  std::string windowed;
  ASSERT_TRUE(eventually([&] { return (windowed = geometry(id)).find(" 960x540") != std::string::npos; }))
      << windowed;
  std::string screen = xdotool({"getdisplaygeometry"});
  std::string full = "0,0 " + screen.replace(screen.find(' '), 1, "x");

  struct Step {
    const char* keys;
    const std::string& geometry;
    const char* setting;
  } steps[] = {{"F11", full, "fullscreen=1\n"},
               {"F11", windowed, "fullscreen=0\n"},
               {"alt+Return", full, "fullscreen=1\n"},
               {"alt+Return", windowed, "fullscreen=0\n"}};
  for (const Step& s : steps) {
    xdotool({"key", "--window", id, s.keys});
    std::string now;
    EXPECT_TRUE(eventually([&] { return (now = geometry(id)) == s.geometry; })) << s.keys << ": " << now;
    std::string settings;
    EXPECT_TRUE(eventually([&] {
      settings = nx::test::read_file(dir / "pc-settings.ini");
      return settings.find(s.setting) != std::string::npos;
    })) << s.keys << ":\n" << settings;
  }

  request_close(id);
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0; })) << "still running after the close request";
  EXPECT_EQ(p.poll(), 0);
  std::string log = nx::test::read_file(dir / "nx.log");
  EXPECT_NE(log.find("\nwindow closed\n"), std::string::npos) << log;
}

TEST(DemoWindow, HeadlessKeepsTheWindowHidden) {
  NEEDS_DISPLAY_AND_XDOTOOL();
  TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::write_file(dir / "pc-settings.ini", "fullscreen=1\n");
  Program p(dir.path(), {"NX_HEADLESS=1"});
  std::string id;
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || !(id = window_of(p)).empty(); }));
  ASSERT_FALSE(id.empty()) << "exit code " << p.poll() << "; log:\n" << nx::test::read_file(dir / "nx.log");
  // Once the guest runs on past the window, the window has had every chance to show.
  ASSERT_TRUE(eventually([&] {
    return p.poll() >= 0 || nx::test::read_file(dir / "nx.log").find("[guest] demo: done") != std::string::npos;
  }));
  EXPECT_FALSE(mapped(id));
  EXPECT_EQ(geometry(id).find("0,0 "), std::string::npos) << "headless is never full screen";
  request_close(id);
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0; }));
  EXPECT_EQ(p.poll(), 0);
}

}  // namespace
