#include "platform/os/job_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/os/plat.h"
#include "platform/os/spawn.h"

namespace nx::plat {

namespace {

// The groups of the children not reaped yet. Kill and reap both hold the lock, so a
// signal never reaches a group whose id may have been given to someone else.
std::mutex g_jobs_lock;
std::vector<pid_t> g_jobs;

void write_all(int fd, const void* data, std::size_t size) {
  while (write(fd, data, size) < 0 && errno == EINTR) {
  }
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void child_side(const char* path, char* const* argv, char* const* envp, int null_fd, int out_fd,
                             int report_fd, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the starting thread is already gone
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) {
    int e = errno;
    write_all(report_fd, &e, sizeof e);
    _exit(127);
  }
  // Nothing above the three standard descriptors, but the report pipe (closed by exec).
  if (report_fd > 3) close_range(3, unsigned(report_fd) - 1, 0);
  close_range(unsigned(report_fd) + 1, ~0u, 0);
  execve(path, argv, envp);
  int e = errno;
  write_all(report_fd, &e, sizeof e);
  _exit(127);
}

}  // namespace

bool job_start(const std::vector<std::string>& args, JobChild& child, int& error) {
  child = {};
  error = 0;
  if (args.empty()) {
    error = EINVAL;
    return false;
  }
  // Everything the child needs is made before the fork.
  std::string path = find_program(args[0]);
  if (path.empty()) {
    error = ENOENT;
    return false;
  }
  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv;
  for (auto& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = env_entries();
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    close(out[0]);
    close(out[1]);
    return false;
  }
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  pid_t pid;
  {
    // Registered under the lock it is forked under: exit_process never misses it.
    std::lock_guard lock(g_jobs_lock);
    pid = fork();
    if (pid == 0) child_side(path.c_str(), argv.data(), envp.data(), null_fd, out[1], report[1], parent);
    if (pid > 0) {
      setpgid(pid, pid);  // also here, so the group exists whichever side runs first
      g_jobs.push_back(pid);
    }
  }
  const int fork_error = errno;
  if (null_fd >= 0) close(null_fd);
  close(out[1]);
  close(report[1]);
  if (pid < 0) {
    close(out[0]);
    close(report[0]);
    error = fork_error;
    return false;
  }
  // The report pipe closes at exec; before that the child writes why it failed.
  int child_error = 0;
  ssize_t n;
  while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  child.pid = pid;
  child.out_fd = out[0];
  if (n == ssize_t(sizeof child_error)) {
    job_wait(child);
    error = child_error;
    return false;
  }
  return true;
}

std::uint64_t job_read(const JobChild& child, char* buffer, std::uint64_t size) {
  for (;;) {
    ssize_t n = read(child.out_fd, buffer, size);
    if (n >= 0) return std::uint64_t(n);
    if (errno != EINTR) return 0;
  }
}

void job_kill(int pid) {
  std::lock_guard lock(g_jobs_lock);
  if (pid > 0 && std::find(g_jobs.begin(), g_jobs.end(), pid_t(pid)) != g_jobs.end()) killpg(pid, SIGKILL);
}

int job_wait(JobChild& child) {
  if (child.out_fd >= 0) close(child.out_fd);
  child.out_fd = -1;
  if (child.pid <= 0) return 1;
  // Wait without reaping: the group id stays ours until the reap below.
  siginfo_t info{};
  while (waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(g_jobs_lock);
    killpg(child.pid, SIGKILL);  // what the child started goes with it
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_jobs.erase(std::remove(g_jobs.begin(), g_jobs.end(), pid_t(child.pid)), g_jobs.end());
  }
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void kill_all_jobs() {
  std::lock_guard lock(g_jobs_lock);
  for (pid_t pid : g_jobs) killpg(pid, SIGKILL);
}

}  // namespace nx::plat
