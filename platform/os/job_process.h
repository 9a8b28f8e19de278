// Child processes of the launcher's jobs. Each job runs under a supervisor process of
// its own, forked from ours: every process the child starts stays below it, whatever
// process group or session it moves to (orphans are handed to the supervisor, not to
// init), and the supervisor kills them all on a kill request, when the job is closed,
// and when our process ends by any means.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::plat {

struct JobChild {
  int pid = -1;        // the job's supervisor: the handle job_kill takes
  int kit_pid = -1;    // the program started
  int out_fd = -1;     // read end of its combined standard output and error
  int control_fd = -1; // to the supervisor: a byte asks it to end the job; closing it too
  int report_fd = -1;  // from the supervisor: the program's end, then the job's
  int code = -1;       // the program's exit code once it has ended
  bool ended = false;  // everything the job held has ended
  std::uint64_t late = 0;  // bytes read after that
};

// Starts args[0] (a path, or a name looked up on PATH's absolute folders) with args,
// our environment, standard input from /dev/null, standard output and error on one
// pipe and nothing else of ours. The job ends with this process, and with the thread
// that started it, so that thread must live until job_wait. False with the system's
// error number in `error` when it could not be started (nothing is left to clean up
// then).
bool job_start(const std::vector<std::string>& args, JobChild& child, int& error);

// Reads up to `size` bytes of the child's output; 0 at the end of data, on an error, or
// once the job was killed and everything it held has ended (a process outside the job
// that holds the pipe cannot keep the run alive then).
std::uint64_t job_read(JobChild& child, char* buffer, std::uint64_t size);

// Ends every process of the job (the handle is JobChild::pid), unless it was closed.
void job_kill(int pid);

// Waits for the program to end, ends what is left of the job, reaps the supervisor and
// closes the pipes. The program's exit code 0..255; 1 when it was ended by a signal.
int job_wait(JobChild& child);

// Ends every running job: called as the process ends.
void kill_all_jobs();

}  // namespace nx::plat
