// Message boxes without an owner window: SDL's simple box when a display exists, and
// always a log line, so a run without a screen still says what stopped it.
//
// SDL shows the box from a child process of its own (forked, or zenity on Wayland) and
// waits for it. That child must end with us: a program ended by a signal while its box
// shows would leave the box behind, orphaned, and the child inherits our blocked stop
// signals, so it would not even end by SIGTERM. The fork handler below gives every child
// forked while a box is being shown the parent-death signal and the stop signals back.
#include <SDL2/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/os/message_box.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

std::atomic<pid_t> g_box_parent{0};  // our process id while a box is being shown

// Runs in the child right after a fork; only async-signal-safe calls.
void box_child() {
  const pid_t parent = g_box_parent.load();
  if (parent == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);  // we ended before the line above took hold
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGINT, &dfl, nullptr);
  sigaction(SIGTERM, &dfl, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace

void message_box(const std::string& title, const std::string& text, bool information) {
  nx::log("message box: %s: %s", title.c_str(), text.c_str());
  const bool display = !env("DISPLAY").value_or("").empty() || !env("WAYLAND_DISPLAY").value_or("").empty();
  if (!display) return;
  static std::once_flag handler;
  std::call_once(handler, [] { pthread_atfork(nullptr, nullptr, box_child); });
  g_box_parent.store(getpid());
  if (SDL_ShowSimpleMessageBox(information ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) != 0)
    nx::log("message box: not shown: %s", SDL_GetError());
  g_box_parent.store(0);
}

}  // namespace nx::plat
