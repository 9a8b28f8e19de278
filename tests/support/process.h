// Copies of the test process that run one function until they are killed.
#pragma once

namespace nx::test {

// Runs fn(arg) in a forked copy of this (single-threaded) process; the copy exits with
// code 0 when fn returns and is killed when this process ends. Returns its process id,
// or -1.
int fork_running(void (*fn)(void*), void* arg);
// Kills the copy with SIGKILL and waits until it is gone.
void kill_and_reap(int pid);

}  // namespace nx::test
