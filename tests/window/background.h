// Programs the window tests run in the background, and X requests they make of them.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nx::test {

// `argv` (argv[0] the program's path) in a process group of its own, with this
// process's environment minus its NX_ switches but the GPU hang limit, `env` set over
// it; output to /dev/null, or standard error to `err_fd` when given. SIGINT and SIGTERM
// keep their default action, however this process was started. Killed with its group
// when still running at destruction.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, int err_fd = -1);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  pid_t pid() const { return pid_; }
  // The exit code once the program ended (128 + signal when killed), -1 while it runs.
  int poll();

 private:
  pid_t pid_ = -1;
  int code_ = -1;
};

// Waits for a condition another process brings about; a loaded machine may take long.
// Two minutes: on 8 cores running twelve window tests beside other builds, the demo under
// the validation layer took over a minute from its start to its first frames, which it
// reaches in a few seconds on an idle machine.
template <class F>
bool eventually(F&& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The window manager's close request, as a title bar's close button sends it.
bool request_close(unsigned long window);
// The window is mapped and viewable.
bool mapped(unsigned long window);

}  // namespace nx::test
