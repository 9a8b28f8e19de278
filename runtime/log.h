// The program's one log: every line goes to standard error and to "nx.log".
#pragma once

namespace nx {

// printf-style; one line, no trailing newline in fmt. Lines are cut at 2,047 characters.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs "FATAL: <text>" and ends the process with exit code 1.
[[noreturn]] void fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The crash report's way to log: like log(), but never waits for the log lock (the
// crash may have happened while it was held); then the line is written unbuffered.
void crash_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Notes where the log file goes, so that a crash report logged before any other line
// can open it without allocating. Called when the crash report is installed.
void prepare_crash_log();

}  // namespace nx
