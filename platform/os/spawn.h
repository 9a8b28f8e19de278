// Starting other programs without a shell, and the program folder's install lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::plat {

// The file a program name runs: a path as given; a bare name looked up on PATH's
// absolute folders only (an empty or relative entry would run a program from the
// current folder). "" when there is none, or for an empty name.
std::string find_program(const std::string& program);

// Runs `program` (a path, or a name looked up on PATH, never in the current folder)
// with `args`, standard input from /dev/null, and waits for it. Its exit code; -1 when
// it could not be started or ended by a signal.
int run_and_wait(const std::string& program, const std::vector<std::string>& args);

// As run_and_wait, with the program's standard output collected into `out`.
int run_capture(const std::string& program, const std::vector<std::string>& args, std::string& out);

// Runs `program` with `args` in a process group of its own with `folder` as its current
// folder, and waits up to `limit_ns` for it. Its exit code; -1 when it could not be
// started or ended by a signal; -2 when the time ran out, after its whole process group
// was killed and it was reaped.
int run_with_limit(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                   std::uint64_t limit_ns);

// Starts `program` with `args` in a session of its own, `folder` as its current folder
// (this process's when empty), no descriptors of ours but standard output and error, and
// our environment less the variables named in `drop`, with the "NAME=value" entries of
// `set` put in (in the child's copy only: this process's environment is not touched).
// Does not wait; false when it could not be started, with the error number in `error`
// when given.
bool start_detached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& folder, const std::vector<std::string>& drop = {},
                    const std::vector<std::string>& set = {}, int* error = nullptr);

// Whether a terminal's Ctrl+C reaches this process: standard input, output or error is a
// terminal whose foreground process group is ours.
bool in_terminal_foreground();

// Turns this process into `program` with `args` (the same process: whoever waits for us
// gets its exit code, and the terminal's signals reach it), in our current folder, with
// our environment and the "NAME=value" entries of `set` put in. Settles as
// exit_process does first, and leaves the new program nothing of ours but standard
// input, output and error. Returns only when the program could not be started, false
// with the error number in `error` when given.
bool replace_process(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& set = {}, int* error = nullptr);

// An exclusive lock on a folder, held until unlock_folder or the process ends; never
// waits. -1 when another holder has it or the folder cannot be opened.
int lock_folder(const std::string& folder);
void unlock_folder(int lock);

}  // namespace nx::plat
