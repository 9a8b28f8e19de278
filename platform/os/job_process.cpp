#include "platform/os/job_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/os/plat.h"
#include "platform/os/spawn.h"

namespace nx::plat {

namespace {

// The supervisors of the jobs not closed yet, with the socket that asks them to end it.
// Kill and close both hold the lock, so a request never reaches a socket that was closed.
struct Running {
  pid_t pid;
  int control_fd;
};
std::mutex g_jobs_lock;
std::vector<Running> g_jobs;

// What the supervisor tells us, in this order: the program started (its process id) or
// could not be (the error number); it ended (its exit code); everything the job held
// has ended.
enum : std::int32_t { kStarted = 1, kFailed = 2, kExited = 3, kGone = 4 };
struct Message {
  std::int32_t what;
  std::int32_t value;
};

// ---- The supervisor and the program, between fork and exec: raw system calls only
// (a fork of a threaded process; sanitizers' wrappers are no safer than the C library).

long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return syscall(number, a, b, c, d, e);
}

void raw_write(int fd, const void* data, std::size_t size) {
  while (sys(SYS_write, fd, long(data), long(size)) < 0 && errno == EINTR) {
  }
}

void tell(int fd, std::int32_t what, std::int32_t value) {
  const Message m{what, value};
  raw_write(fd, &m, sizeof m);
}

[[noreturn]] void raw_exit(int code) {
  for (;;) sys(SYS_exit_group, code);
}

std::uint64_t signal_bit(int signal) { return 1ull << (signal - 1); }

void set_signal_mask(std::uint64_t mask) { sys(SYS_rt_sigprocmask, SIG_SETMASK, long(&mask), 0, 8); }

// The parent process id and state letter of /proc/<name>/stat, read relative to /proc.
bool read_stat(int proc, const char* name, long& ppid, char& state) {
  char path[32];
  std::size_t n = 0;
  for (; name[n] && n < 16; ++n) path[n] = name[n];
  const char tail[] = "/stat";
  for (std::size_t i = 0; i < sizeof tail; ++i) path[n + i] = tail[i];
  const long fd = sys(SYS_openat, proc, long(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const long got = sys(SYS_read, fd, long(text), sizeof text - 1);
  sys(SYS_close, fd);
  if (got <= 0) return false;
  // "pid (name) S ppid ...": the name may hold anything, so the last ')' ends it.
  long close_at = -1;
  for (long i = 0; i < got; ++i)
    if (text[i] == ')') close_at = i;
  if (close_at < 0 || close_at + 4 >= got) return false;
  state = text[close_at + 2];
  ppid = 0;
  for (long i = close_at + 4; i < got && text[i] >= '0' && text[i] <= '9'; ++i) ppid = ppid * 10 + (text[i] - '0');
  return true;
}

// Kills every live child of `self` that /proc lists: the program, and whatever was
// handed to us when its parent ended.
void kill_children(long self) {
  const long proc = sys(SYS_openat, AT_FDCWD, long("/proc"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char buffer[4096];
  for (long n; (n = sys(SYS_getdents64, proc, long(buffer), sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      long pid = 0;
      bool number = name[0] != 0;
      for (const char* p = name; *p && number; ++p) {
        number = *p >= '0' && *p <= '9';
        pid = pid * 10 + (*p - '0');
      }
      long ppid = 0;
      char state = 0;
      if (number && read_stat(int(proc), name, ppid, state) && ppid == self && state != 'Z') sys(SYS_kill, pid, SIGKILL);
    }
  }
  sys(SYS_close, proc);
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1; }

// Reaps every child that has ended; tells the program's end once. False when no child
// is left.
bool reap(long program, bool& told, int report) {
  for (;;) {
    int status = 0;
    const long r = sys(SYS_wait4, -1, long(&status), WNOHANG, 0);
    if (r > 0) {
      if (r == program && !told) {
        tell(report, kExited, exit_code_of(status));
        told = true;
      }
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return r == 0;
  }
}

// Ends the job: kills every child, again and again as orphans of the killed ones are
// handed to us, until none is left; then says so and ends.
[[noreturn]] void end_job(long self, long program, bool told, int report) {
  for (;;) {
    kill_children(self);
    if (program > 0 && !told) sys(SYS_kill, program, SIGKILL);
    if (!reap(program, told, report)) break;
    const timespec pause{0, 1'000'000};
    sys(SYS_nanosleep, long(&pause), 0);
  }
  if (!told) tell(report, kExited, 1);
  tell(report, kGone, 0);
  raw_exit(0);
}

// The program: descriptors 0..2 of the supervisor are its control socket, report pipe
// and output pipe; `exec_report` closes at exec.
[[noreturn]] void program_side(const char* path, char* const* argv, char* const* envp, long supervisor,
                               int exec_report) {
  sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (sys(SYS_getppid) != supervisor) raw_exit(127);
  sys(SYS_setpgid, 0, 0);
  const long null_fd = sys(SYS_openat, AT_FDCWD, long("/dev/null"), O_RDONLY | O_CLOEXEC);
  int e = 0;
  if (null_fd < 0 || sys(SYS_dup2, null_fd, 0) < 0 || sys(SYS_dup2, 2, 1) < 0) {
    e = errno;
    raw_write(exec_report, &e, sizeof e);
    raw_exit(127);
  }
  // Nothing above the three standard descriptors, but the report pipe (closed by exec).
  if (exec_report > 3) sys(SYS_close_range, 3, exec_report - 1, 0);
  sys(SYS_close_range, exec_report + 1, ~0u, 0);
  set_signal_mask(0);
  struct {
    long handler, flags, restorer;
    std::uint64_t mask;
  } deflt{};  // the kernel's sigaction: SIG_DFL
  sys(SYS_rt_sigaction, SIGPIPE, long(&deflt), 0, 8);
  sys(SYS_execve, long(path), long(argv), long(envp));
  e = errno;
  raw_write(exec_report, &e, sizeof e);
  raw_exit(127);
}

// Moves the three descriptors to 0, 1 and 2 (none of them below 3 first, so that none
// is overwritten on the way) and closes every other one.
bool take_standard(int control, int report, int out) {
  int fds[3] = {control, report, out};
  for (int& fd : fds)
    if (fd < 3 && (fd = int(sys(SYS_fcntl, fd, F_DUPFD, 3))) < 0) return false;
  for (int i = 0; i < 3; ++i)
    if (sys(SYS_dup2, fds[i], i) < 0) return false;
  sys(SYS_close_range, 3, ~0u, 0);
  return true;
}

// The supervisor: a subreaper, so that every process the program starts stays below
// it. It ends the job when asked (a byte, or the control socket closed: our process
// ended), on SIGTERM, or when the thread that started it ends.
[[noreturn]] void supervisor_side(const char* path, char* const* argv, char* const* envp, int control, int report,
                                  int out, long parent) {
  set_signal_mask(~0ull);
  sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM);
  if (sys(SYS_getppid) != parent) raw_exit(0);  // the starting thread is already gone
  sys(SYS_setpgid, 0, 0);
  if (!take_standard(control, report, out)) {
    tell(report, kFailed, errno);
    raw_exit(0);
  }
  control = 0;
  report = 1;
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  const std::uint64_t watched = signal_bit(SIGCHLD) | signal_bit(SIGTERM);
  const long signals = sys(SYS_signalfd4, -1, long(&watched), 8, SFD_CLOEXEC);
  int exec_report[2];
  if (signals < 0 || sys(SYS_pipe2, long(exec_report), O_CLOEXEC) < 0) {
    tell(report, kFailed, errno);
    raw_exit(0);
  }
  const long self = sys(SYS_getpid);
  const long program = sys(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (program == 0) program_side(path, argv, envp, self, exec_report[1]);
  const int fork_error = errno;
  sys(SYS_close, exec_report[1]);
  sys(SYS_close, 2);  // the output pipe: only the job's processes hold it
  if (program < 0) {
    tell(report, kFailed, fork_error);
    raw_exit(0);
  }
  int child_error = 0;
  long n;
  while ((n = sys(SYS_read, exec_report[0], long(&child_error), sizeof child_error)) < 0 && errno == EINTR) {
  }
  sys(SYS_close, exec_report[0]);
  if (n == long(sizeof child_error)) {
    int status = 0;
    while (sys(SYS_wait4, program, long(&status), 0, 0) < 0 && errno == EINTR) {
    }
    tell(report, kFailed, child_error);
    raw_exit(0);
  }
  tell(report, kStarted, std::int32_t(program));
  bool told = false;
  for (;;) {
    pollfd fds[2] = {{control, POLLIN, 0}, {int(signals), POLLIN, 0}};
    if (sys(SYS_poll, long(fds), 2, -1) < 0) {
      if (errno == EINTR) continue;
      end_job(self, program, told, report);
    }
    if (fds[1].revents) {
      signalfd_siginfo info{};
      if (sys(SYS_read, signals, long(&info), sizeof info) == long(sizeof info) && info.ssi_signo == SIGTERM)
        end_job(self, program, told, report);
      reap(program, told, report);
    }
    if (fds[0].revents) end_job(self, program, told, report);  // a request, or our end
  }
}

// ---- Our side.

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads one message into the child's state; false at the end of the pipe.
bool read_report(JobChild& child, bool block) {
  if (child.report_fd < 0) return false;
  if (!block) {
    pollfd p{child.report_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
  }
  Message m{};
  ssize_t n;
  while ((n = read(child.report_fd, &m, sizeof m)) < 0 && errno == EINTR) {
  }
  if (n != ssize_t(sizeof m)) {
    // The supervisor is gone (it ended the job, or was killed from outside).
    close_fd(child.report_fd);
    child.ended = true;
    return false;
  }
  if (m.what == kExited) child.code = m.value;
  if (m.what == kGone) child.ended = true;
  return true;
}

// What may still be read once the job has ended: the rest of a full pipe.
constexpr std::uint64_t kLateBytes = 64 << 10;

}  // namespace

bool job_start(const std::vector<std::string>& args, JobChild& child, int& error) {
  child = {};
  error = 0;
  if (args.empty()) {
    error = EINVAL;
    return false;
  }
  // Everything the supervisor and the program need is made before the fork.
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

  int out[2] = {-1, -1}, report[2] = {-1, -1}, control[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    error = errno;
    for (int* pair : {out, report, control})
      for (int i = 0; i < 2; ++i) close_fd(pair[i]);
    return false;
  }
  const pid_t parent = getpid();
  pid_t pid;
  {
    // Registered under the lock it is forked under: kill_all_jobs never misses it.
    std::lock_guard lock(g_jobs_lock);
    pid = fork();
    if (pid == 0)
      supervisor_side(path.c_str(), argv.data(), envp.data(), control[1], report[1], out[1], parent);
    if (pid > 0) g_jobs.push_back({pid, control[0]});
  }
  const int fork_error = errno;
  close_fd(out[1]);
  close_fd(report[1]);
  close_fd(control[1]);
  if (pid < 0) {
    close_fd(out[0]);
    close_fd(report[0]);
    close_fd(control[0]);
    error = fork_error;
    return false;
  }
  child.pid = pid;
  child.out_fd = out[0];
  child.report_fd = report[0];
  child.control_fd = control[0];
  Message m{};
  ssize_t n;
  while ((n = read(child.report_fd, &m, sizeof m)) < 0 && errno == EINTR) {
  }
  if (n == ssize_t(sizeof m) && m.what == kStarted) {
    child.kit_pid = m.value;
    return true;
  }
  error = n == ssize_t(sizeof m) && m.what == kFailed ? m.value : ECHILD;
  job_wait(child);
  return false;
}

std::uint64_t job_read(JobChild& child, char* buffer, std::uint64_t size) {
  for (;;) {
    if (child.ended) {
      // Only what is in the pipe already: a process outside the job may hold it.
      pollfd p{child.out_fd, POLLIN, 0};
      if (child.late >= kLateBytes || poll(&p, 1, 0) <= 0) return 0;
      const ssize_t n = read(child.out_fd, buffer, std::min<std::uint64_t>(size, kLateBytes - child.late));
      if (n <= 0) return 0;
      child.late += std::uint64_t(n);
      return std::uint64_t(n);
    }
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.report_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[0].revents) {
      const ssize_t n = read(child.out_fd, buffer, size);
      if (n >= 0) return std::uint64_t(n);
      if (errno != EINTR && errno != EAGAIN) return 0;
      continue;
    }
    if (fds[1].revents) read_report(child, false);
  }
}

void job_kill(int pid) {
  std::lock_guard lock(g_jobs_lock);
  for (const Running& r : g_jobs)
    if (r.pid == pid) send(r.control_fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

int job_wait(JobChild& child) {
  close_fd(child.out_fd);
  if (child.pid <= 0) return 1;
  // The program's end first: a program that closed its output still runs on.
  while (child.code < 0 && !child.ended && read_report(child, true)) {
  }
  {
    // Closing the control socket ends what is left of the job.
    std::lock_guard lock(g_jobs_lock);
    g_jobs.erase(std::remove_if(g_jobs.begin(), g_jobs.end(), [&](const Running& r) { return r.pid == child.pid; }),
                 g_jobs.end());
    close_fd(child.control_fd);
  }
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  while (read_report(child, true)) {
  }
  child.pid = -1;
  return child.code >= 0 ? child.code : 1;
}

void kill_all_jobs() {
  std::lock_guard lock(g_jobs_lock);
  for (const Running& r : g_jobs) send(r.control_fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace nx::plat
