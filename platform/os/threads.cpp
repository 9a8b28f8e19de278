// Host threads over pthreads.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/os/crash.h"
#include "platform/os/plat.h"

namespace nx::plat {

// The handle start_thread returns, allocated on the heap. Exactly one call to join_thread or
// close_thread frees it, and the handle must not be used after that.
struct HostThread {
  pthread_t id;
};

namespace {

// Carries fn and arg to the new thread. thread_entry owns it once pthread_create succeeds; until
// then start_thread owns it.
struct StartRecord {
  void (*fn)(void*);
  void* arg;
};

void* thread_entry(void* p) {
  auto* rec = static_cast<StartRecord*>(p);
  void (*fn)(void*) = rec->fn;
  void* arg = rec->arg;
  // The record is freed before fn runs, so a thread that never returns does not keep it allocated.
  delete rec;
  crash_stack_for_thread();  // a crash on this thread still gets its report
  fn(arg);
  release_crash_stack();
  return nullptr;
}

}  // namespace

// Returns null when either allocation fails or pthread_create fails. A stack_size of 0 keeps the
// default stack size.
ThreadHandle start_thread(void (*fn)(void*), void* arg, std::uint64_t stack_size) {
  auto* rec = new (std::nothrow) StartRecord{fn, arg};
  auto* handle = new (std::nothrow) HostThread{};
  if (!rec || !handle) {
    delete rec;
    delete handle;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size) pthread_attr_setstacksize(&attr, stack_size);  // mapped lazily: a reservation
  int rc = pthread_create(&handle->id, &attr, thread_entry, rec);
  pthread_attr_destroy(&attr);
  // The thread never started, so thread_entry will not free rec; it is freed here.
  if (rc != 0) {
    delete rec;
    delete handle;
    return nullptr;
  }
  return handle;
}

void join_thread(ThreadHandle thread) {
  if (!thread) return;
  pthread_join(thread->id, nullptr);
  delete thread;
}

void close_thread(ThreadHandle thread) {
  if (!thread) return;
  pthread_detach(thread->id);
  delete thread;
}

void exit_thread() { pthread_exit(nullptr); }

void yield() { sched_yield(); }

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(gettid()); }

void set_thread_name(const char* name) {
  // A longer name is cut to its first 15 characters. For example, a 20-character name keeps only
  // characters 1 to 15, and buf[15] ends the string.
  char buf[16];  // the kernel keeps 15 characters
  std::strncpy(buf, name ? name : "", sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace nx::plat
