#include "tests/support/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nx::test {

int fork_running(void (*fn)(void*), void* arg) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : int(pid);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);  // the test already ended
  fn(arg);
  _exit(0);
}

void kill_and_reap(int pid) {
  if (pid <= 0) return;
  kill(pid_t(pid), SIGKILL);
  int status;
  while (waitpid(pid_t(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace nx::test
