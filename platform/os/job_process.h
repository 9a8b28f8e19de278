// Child processes of the launcher's jobs: each in a process group of its own, its
// standard output and error on one pipe, dying with the thread that started it, and
// killed as a group when the process ends through exit_process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::plat {

struct JobChild {
  int pid = -1;      // also the id of its process group
  int out_fd = -1;   // read end of its combined standard output and error
};

// Starts args[0] (a path, or a name looked up on PATH's absolute folders) with args,
// our environment, standard input from /dev/null, standard output and error on one
// pipe and nothing else of ours. The child is killed when the calling thread ends, so
// that thread must live until job_wait. False with the system's error number in
// `error` when it could not be started (nothing is left to clean up then).
bool job_start(const std::vector<std::string>& args, JobChild& child, int& error);

// Reads up to `size` bytes of the child's output; 0 at the end of data or on an error.
std::uint64_t job_read(const JobChild& child, char* buffer, std::uint64_t size);

// Kills the child's whole process group, unless it has been reaped already.
void job_kill(int pid);

// Waits for the child to end, kills what is left of its group, reaps it and closes the
// pipe. Its exit code 0..255; 1 when it was ended by a signal.
int job_wait(JobChild& child);

// Kills the group of every running job: called as the process ends, since processes the
// children started would outlive them.
void kill_all_jobs();

}  // namespace nx::plat
