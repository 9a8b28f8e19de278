#include "tests/support/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace nx::test {
namespace fs = std::filesystem;

namespace {

std::uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1'000'000;
}

// The environment with `changes` applied ("NAME=value" sets, "-NAME" unsets).
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  auto drop = [&](const std::string& name) {
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
  };
  for (const auto& c : changes) {
    if (c.empty()) continue;
    if (c[0] == '-') {
      drop(c.substr(1));
    } else {
      drop(c.substr(0, c.find('=')));
      env.push_back(c);
    }
  }
  return env;
}

// Waits up to `limit_ms` for the child to end; true with its status when it did.
bool wait_for_child(pid_t pid, std::uint64_t limit_ms, int& status) {
  const std::uint64_t end = now_ms() + limit_ms;
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    std::uint64_t now = now_ms();
    if (now >= end) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, int(std::min<std::uint64_t>(end - now, 1000)));
    } else {
      usleep(2000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& a : args) text += " '" + a + "'";
  return text;
}

}  // namespace

std::string read_file(const std::string& path) {
  // Sized up front and read in one go: tests read program files of megabytes hundreds of
  // times, and a string stream copies them over and over as it grows. What has no size
  // (a /proc file, a pipe) or grew meanwhile (a log) is read on to its end.
  std::string text;
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (in && !ec && size > 0) {
    text.resize(std::size_t(size));
    in.read(text.data(), std::streamsize(size));
    text.resize(std::size_t(in.gcount()));
    if (std::uintmax_t(in.gcount()) < size || in.peek() == std::ifstream::traits_type::eof()) return text;
  }
  std::stringstream rest;
  rest << in.rdbuf();
  return text + rest.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

namespace {
// The folders of the TempDirs alive now; a function-local static, as TempDirs are
// themselves statics of some programs.
std::mutex& live_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& live_dirs() {
  static auto* dirs = new std::set<std::string>;  // never destroyed: used until the end
  return *dirs;
}
}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "nxtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  std::lock_guard<std::mutex> lock(live_mutex());
  live_dirs().insert(path_);
}

namespace {
// A thread of the program may still write into the folder as it goes (a log line from
// a thread that outlives the tests): a file put in while the entries were removed
// leaves the folder standing, so the removal is tried again. Once the folder is gone no
// write can make it again.
void remove_folder(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!fs::exists(path, ec)) break;
  }
}
}  // namespace

TempDir::~TempDir() {
  {
    std::lock_guard<std::mutex> lock(live_mutex());
    live_dirs().erase(path_);
  }
  remove_folder(path_);
}

void remove_live_temp_dirs() {
  std::lock_guard<std::mutex> lock(live_mutex());
  for (const std::string& dir : live_dirs()) remove_folder(dir);
  live_dirs().clear();
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, int time_limit_s) {
  TempDir io;
  // The child's temporary folders go inside ours, so they go with it however the child
  // ends (a fatal error or a quit runs no destructors), unless the caller names one.
  std::vector<std::string> changes = env;
  if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("TMPDIR="); })) {
    fs::create_directory(io / "tmp");
    changes.insert(changes.begin(), "TMPDIR=" + io / "tmp");
  }
  // Everything the child needs is made before the fork: after it, only calls that are
  // safe in a copy of a multi-threaded process.
  std::vector<std::string> env_strings = child_environment(changes);
  std::vector<char*> envp, argv;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program_copy = program;
  std::vector<std::string> arg_strings = args;
  argv.push_back(program_copy.data());
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out_path = io / "out", err_path = io / "err";
  int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildResult r;
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot open the child's standard files: " << std::strerror(errno);
    for (int fd : {in_fd, out_fd, err_fd})
      if (fd >= 0) close(fd);
    return r;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed by CTest takes its child along
    if (getppid() != parent) _exit(127);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvpe(argv[0], argv.data(), envp.data());
    static const char msg[] = "run_child: exec failed\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(127);
  }
  for (int fd : {in_fd, out_fd, err_fd}) close(fd);
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork for " << program << ": " << std::strerror(errno);
    return r;
  }
  setpgid(pid, pid);  // also here, so the group exists before any kill below
  int status = 0;
  if (!wait_for_child(pid, std::uint64_t(time_limit_s) * 1000, status)) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    r.timed_out = true;
  }
  kill(-pid, SIGKILL);  // whatever it left running in its group
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.code = 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  if (r.timed_out) {
    ADD_FAILURE() << "the child process did not end within " << time_limit_s
                  << " s and was killed: " << command_line(program, args) << "\n--- its standard error:\n"
                  << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  }
  return r;
}

std::string copy_child_to(const std::string& dir) {
  std::string dst = dir + "/nx_child";
  fs::copy_file(NX_CHILD_PATH, dst, fs::copy_options::overwrite_existing);
  return dst;
}

}  // namespace nx::test
