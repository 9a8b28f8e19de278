// Helpers for tests that run a program in a process of its own.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace nx::test {

struct ChildResult {
  int code = -1;    // exit code, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args`, the environment changed by `env` ("NAME=value" sets,
// "-NAME" unsets), in the current folder. Never through a user-controlled shell word:
// every argument is quoted.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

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

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Copies the test child program into `dir` and returns its new path (so that files it
// writes beside itself stay in `dir`).
std::string copy_child_to(const std::string& dir);

}  // namespace nx::test
