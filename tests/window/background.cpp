#include "tests/window/background.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace nx::test {

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, int err_fd) {
  // A variable `extra_env` sets replaces ours: the C library reads the first of two.
  auto set_by_extra = [&](const char* entry) {
    for (const std::string& x : extra_env) {
      std::size_t eq = x.find('=');
      if (eq != std::string::npos && std::strncmp(entry, x.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  // The entry's GPU hang limit stays: the program draws on the CPU's device, where beside
  // busy processes a submit takes longer than the 2 s of a player's machine.
  auto kept = [](const char* entry) {
    return std::strncmp(entry, "NX_", 3) != 0 || std::strncmp(entry, "NX_GPU_HANG_MS=", 15) == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (kept(*e) && !set_by_extra(*e)) env.push_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> args = argv;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // A shell's background job starts with SIGINT ignored, which the program keeps.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err_fd >= 0 ? err_fd : null, 2);
    std::vector<char*> envp, argp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
}

Background::~Background() {
  if (pid_ > 0 && poll() < 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Background::poll() {
  int status = 0;
  if (code_ < 0 && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_)
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return code_;
}

bool request_close(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Window(window);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

bool mapped(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XWindowAttributes a{};
  bool viewable = XGetWindowAttributes(d, Window(window), &a) && a.map_state == IsViewable;
  XCloseDisplay(d);
  return viewable;
}

}  // namespace nx::test
