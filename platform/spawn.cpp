#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>

#include "platform/plat.h"

namespace nx::plat {

namespace {

// A bare name is looked up on PATH's absolute folders only: an empty or relative
// entry would run a program from the current folder.
std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  std::string path = env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + program;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::vector<char*> argv_of(std::string& program, std::vector<std::string>& args) {
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The environment a child gets, copied under the environment's lock (never `environ`
// itself, which a setting applied on another thread may move meanwhile), without the
// variables named in `drop`.
struct ChildEnv {
  std::vector<std::string> entries;
  std::vector<char*> envp;
  explicit ChildEnv(const std::vector<std::string>& drop = {}) {
    for (std::string& entry : env_entries()) {
      bool dropped = false;
      for (const std::string& name : drop)
        if (entry.compare(0, name.size() + 1, name + "=") == 0) dropped = true;
      if (!dropped) entries.push_back(std::move(entry));
    }
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::string path = find_program(program);
  if (path.empty()) return -1;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  ChildEnv child_env;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), child_env.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_capture(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  out.clear();
  std::string path = find_program(program);
  if (path.empty()) return -1;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  ChildEnv child_env;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), child_env.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, std::size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_with_limit(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   std::uint64_t limit_ns) {
  std::string path = find_program(program);
  if (path.empty()) return -1;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  ChildEnv child_env;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), child_env.envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  const std::uint64_t until = monotonic_ns() + limit_ns;
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return -1;
    if (monotonic_ns() >= until) {
      // Left running it would hold its files and the folder; its helpers go with it.
      killpg(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -2;
    }
    sleep_ns(5'000'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool start_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& folder, const std::vector<std::string>& drop) {
  std::string path = find_program(program);
  if (path.empty()) return false;
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  ChildEnv child_env(drop);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), child_env.envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The child is never waited for; it ends as a child of init once this process exits.
  return rc == 0;
}

int lock_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void unlock_folder(int lock) {
  if (lock >= 0) close(lock);
}

}  // namespace nx::plat
