// Host crash diagnostics: the crash report, the throw tracer and the hardware write watch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu.h"

namespace nx::plat {

// Installs the crash report for SIGSEGV, SIGBUS, SIGILL and SIGFPE, and an alternate
// signal stack on the calling thread (threads started by start_thread get their own).
void install_crash_handler();
// Gives the calling thread an alternate signal stack, so a stack overflow still reports.
void crash_stack_for_thread();
// Gives it back when the thread's work is done.
void release_crash_stack();
// Turns the throw tracer on: every C++ throw logs its host stack.
void install_throw_tracer();
// Arms the hardware write watch on `address` for the calling thread; false when the
// kernel refuses a hardware breakpoint.
bool arm_write_watch(std::uint64_t address);
// One host code address as text: "orbel+%llx", "<file>+%llx" or "?".
std::string host_where(std::uint64_t address);
// The same into `buf`, for signal handlers: never allocates. Returns buf.
const char* host_where(std::uint64_t address, char* buf, size_t size);
// Re-reads the table of loaded objects that host_where names addresses from (the
// library loader calls it after loading or unloading one).
void refresh_module_table();
// The command line without the program path.
std::vector<std::string> program_args();

}  // namespace nx::plat
