#include "platform/os/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>

#include "platform/os/plat.h"

namespace nx::plat {

namespace {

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
  explicit ChildEnv(const std::vector<std::string>& drop = {}, const std::vector<std::string>& set = {}) {
    auto named = [](const std::string& entry, const std::string& name) {
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    };
    for (std::string& entry : env_entries()) {
      bool dropped = false;
      for (const std::string& name : drop) dropped = dropped || named(entry, name);
      for (const std::string& put : set) dropped = dropped || named(entry, put.substr(0, put.find('=')));
      if (!dropped) entries.push_back(std::move(entry));
    }
    for (const std::string& put : set)
      if (put.find('=') != std::string::npos && put.find('=') != 0) entries.push_back(put);
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

struct SpawnHow {
  int out_fd = -1;               // the child's stdout, else this process's
  const char* folder = nullptr;  // the child's working folder, else this process's
  short flags = 0;               // POSIX_SPAWN_SETPGROUP (own group) or POSIX_SPAWN_SETSID
  std::vector<std::string> drop;  // variables the child's environment leaves out
  std::vector<std::string> set;   // "NAME=value" entries the child's environment gets
  int* error = nullptr;           // the spawn's error number, when it failed
};

// Starts `path` with stdin from /dev/null and nothing above stderr inherited; its pid,
// or -1 when it could not start.
pid_t spawn_child(std::string path, const std::vector<std::string>& args, const SpawnHow& how) {
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  ChildEnv child_env(how.drop, how.set);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (how.out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, how.out_fd, 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (how.folder) posix_spawn_file_actions_addchdir_np(&fa, how.folder);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Our threads keep SIGINT and SIGTERM blocked for the thread that waits for them; a
  // child starts with nothing blocked, or it could not be stopped by them.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, short(how.flags | POSIX_SPAWN_SETSIGMASK));
  if (how.flags) posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), child_env.envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0 && how.error) *how.error = rc;
  return rc == 0 ? pid : -1;
}

// The child's exit code once it ended; -1 when it did not exit normally.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return "";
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

int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  std::string path = find_program(program);
  if (path.empty()) return -1;
  const pid_t pid = spawn_child(path, args, {});
  if (pid < 0) return -1;
  return wait_exit(pid);
}

int run_capture(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  out.clear();
  std::string path = find_program(program);
  if (path.empty()) return -1;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  SpawnHow how;
  how.out_fd = pipe_fds[1];
  const pid_t pid = spawn_child(path, args, how);
  close(pipe_fds[1]);
  if (pid < 0) {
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
  return wait_exit(pid);
}

int run_with_limit(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   std::uint64_t limit_ns) {
  std::string path = find_program(program);
  if (path.empty()) return -1;
  SpawnHow how;
  how.folder = folder.c_str();
  how.flags = POSIX_SPAWN_SETPGROUP;
  const pid_t pid = spawn_child(path, args, how);
  if (pid < 0) return -1;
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
                    const std::string& folder, const std::vector<std::string>& drop,
                    const std::vector<std::string>& set, int* error) {
  std::string path = find_program(program);
  if (path.empty()) {
    if (error) *error = ENOENT;
    return false;
  }
  SpawnHow how;
  how.folder = folder.empty() ? nullptr : folder.c_str();
  how.flags = POSIX_SPAWN_SETSID;
  how.drop = drop;
  how.set = set;
  how.error = error;
  // The child is never waited for; it ends as a child of init once this process exits.
  return spawn_child(path, args, how) >= 0;
}

bool in_terminal_foreground() {
  for (int fd : {0, 1, 2}) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground > 0 && foreground == getpgrp()) return true;
  }
  return false;
}

bool replace_process(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& set, int* error) {
  std::string path = find_program(program);
  if (path.empty() || access(path.c_str(), X_OK) != 0) {
    if (error) *error = path.empty() ? ENOENT : errno;
    return false;
  }
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv = argv_of(path, arg_copy);
  ChildEnv child_env({}, set);
  settle_before_exit();
  // Descriptors of ours (the log, the window's connection, the GPU's) end with this image.
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  // Only SIGINT and SIGTERM stay blocked through the exec: the new program's start blocks
  // them anyway, and one sent meanwhile waits for it instead of killing the process
  // half-way. Whatever else this thread blocks would stay blocked in every thread there.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &stop, &before);
  execve(path.c_str(), argv.data(), child_env.envp.data());
  if (error) *error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return false;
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
