// SIGINT and SIGTERM: the first ends the game as closing its window does (pipeline
// files saved, the log flushed, exit code 0); a second one ends the process at once.
//
// The signals stay blocked on every thread and one thread takes them with sigwait, so
// no handler interrupts guest code or a lock holder, and no system call anywhere sees
// EINTR. The close itself runs on a thread of its own: it may wait (a file write, a
// full standard-error pipe), and the waiting thread must stay free for a second signal.
#include "platform/os/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "platform/os/plat.h"
#include "platform/os/window/window_thread.h"
#include "runtime/log.h"

namespace nx::plat {
namespace {

sigset_t g_watched;  // written once before the waiting thread starts

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

[[noreturn]] void orderly_stop(int sig) {
  log("stopping on %s: closing as the game window's close does", signal_name(sig));
  close_game_window();
}

void stop_thread(void* arg) {
  set_thread_name("stop");
  orderly_stop(int(reinterpret_cast<std::intptr_t>(arg)));
}

// Ends the process killed by `sig`, as if it had never been caught.
[[noreturn]] void end_by(int sig) {
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Does nothing that could wait on another thread: no log, no lock.
void signal_waiter(void*) {
  set_thread_name("signals");
  bool stopping = false;
  for (;;) {
    int sig = 0;
    if (sigwait(&g_watched, &sig) != 0) continue;
    if (stopping) end_by(sig);
    stopping = true;
    ThreadHandle t = start_thread(stop_thread, reinterpret_cast<void*>(std::intptr_t(sig)), 0);
    if (!t) orderly_stop(sig);  // no thread to spare: close from here, a second signal unheard
    close_thread(t);
  }
}

}  // namespace

void install_stop_signals() {
  sigemptyset(&g_watched);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now{};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&g_watched, sig);
  }
  if (sigisemptyset(&g_watched)) return;
  pthread_sigmask(SIG_BLOCK, &g_watched, nullptr);
  ThreadHandle t = start_thread(signal_waiter, nullptr, 0);
  if (!t) {
    // Nobody would take them: leave the signals their default action.
    pthread_sigmask(SIG_UNBLOCK, &g_watched, nullptr);
    log("signals: cannot start the thread that waits for SIGINT and SIGTERM; they end the program at once");
    return;
  }
  close_thread(t);
}

}  // namespace nx::plat
