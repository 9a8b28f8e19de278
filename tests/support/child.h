// Helpers for tests that run a program in a process of its own.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace nx::test {

struct ChildResult {
  int code = -1;           // exit code, or 128 + signal
  std::string out;         // standard output
  std::string err;         // standard error
  bool timed_out = false;  // killed at the time limit (the test has already failed)
};

// How long a child may run before it is killed: far beyond any child's normal run on
// a loaded machine, well inside CTest's limit for the whole test. Under the thread
// sanitizer, in a lane's job on two loaded cores, the game took two to three and a half
// minutes to bring its device up and end.
#if defined(__SANITIZE_THREAD__)
constexpr int kChildTimeLimitSeconds = 280;
#else
constexpr int kChildTimeLimitSeconds = 120;
#endif

// Runs `program` (a path, or a name looked up on PATH) with `args`, the environment
// changed by `env` ("NAME=value" sets, "-NAME" unsets), in the current folder, without
// a shell. The child runs in a process group of its own; one still running after
// `time_limit_s` is killed with its whole group and the calling test fails, saying so.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {},
                      int time_limit_s = kChildTimeLimitSeconds);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes every TempDir still alive: for a program that ends without running its
// static destructors (end_at_once.cpp), whose folders would otherwise stay behind.
void remove_live_temp_dirs();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Copies the test child program into `dir` and returns its new path (so that files it
// writes beside itself stay in `dir`).
std::string copy_child_to(const std::string& dir);

}  // namespace nx::test
