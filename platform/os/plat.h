// The host platform layer: the program's only operating-system boundary.
// Nothing outside platform/ includes operating-system headers; everything calls these.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace nx::plat {

// ---- Address space (guest addresses are host addresses) ----
// Reserves [address, address+size) with no access, at exactly that address.
bool reserve(std::uint64_t address, std::uint64_t size);
// Commits read/write the range widened to whole 4 KiB pages; false for any page
// outside a range that reserve() made.
bool commit(std::uint64_t address, std::uint64_t size);
// Returns the range's pages to the reserved, inaccessible state (zero on next commit).
bool decommit(std::uint64_t address, std::uint64_t size);

// Heap settings for threads that allocate heavily at once (made once; any thread).
void settle_heaps();
// Anonymous read-write memory for one large buffer, asked to be backed by huge pages
// (where whole aligned ones fit): a buffer written whole once takes one fault per 2 MiB,
// not per 4 KiB. Null on failure; unmap_buffer takes the same size back.
void* map_buffer(std::size_t bytes);
void unmap_buffer(void* buffer, std::size_t bytes);

// ---- Threads ----
struct HostThread;  // an opaque running thread
using ThreadHandle = HostThread*;
// Starts fn(arg) on a new thread with a stack of stack_size bytes (0: the default).
// Returns null on failure. The handle must be given to join_thread or close_thread.
ThreadHandle start_thread(void (*fn)(void*), void* arg, std::uint64_t stack_size);
// Waits for the thread to end, then frees the handle.
void join_thread(ThreadHandle thread);
// Lets the thread run on alone and frees the handle.
void close_thread(ThreadHandle thread);
// Ends the calling host thread. Only for threads that run no recompiled code.
[[noreturn]] void exit_thread();
void yield();
std::uint32_t current_thread_id();
void set_thread_name(const char* name);

// ---- Time ----
std::uint64_t monotonic_ns();
// Sleeps on the monotonic clock without spinning; under 100 ns returns at once.
void sleep_ns(std::int64_t ns);
// Waits for the game display's vertical blank; false when it did not wait
// (always here: this host has no driver wait, callers pace on a timer).
bool wait_vblank();

// ---- Counters ----
// CPU time of the calling thread, and its running totals of major/minor page
// faults and voluntary/involuntary switches.
void thread_counters(std::uint64_t& cpu_ns, long faults[2], long switches[2]);
void frame_thread_tick(int role);
void frame_presented();
// The present-interval histogram's bin of one interval: 0 below 14 ms, then below 19,
// 25, 31, 36 and 50 ms, and 6 for 50 ms or more.
int present_interval_bin(std::uint64_t interval_ns);

// ---- Operations with nothing to do on this host ----
void gpu_turbo();
void perf_hint_thread();
void perf_hint_frame(std::int64_t);
std::uint64_t profile(const std::int64_t*, const std::uint64_t* const*, std::uint64_t threads, int,
                      const std::string&);
std::uint64_t write_watch_add(std::uint64_t address, std::uint64_t size);
void write_watch_remove(std::uint64_t);
bool write_watch_take(std::uint64_t);
std::uint64_t write_watch_fault(void*);

// ---- Data folder ----
std::string data_root();
bool set_data_root(const std::string& path);
std::string default_data_root();
// What chose data_root(), for messages: "chosen in the launcher", "named by NX_DATA_ROOT",
// "named by <pointer file>" or "the default beside the program".
std::string data_root_origin();
// Why no file can be made in the folder `dir` (the system's error text), found by making
// and removing one; "" when one can, or when the folder does not exist (yet).
std::string folder_write_problem(const std::string& dir);

// ---- Files ----
// fopen for regular files only: the open never blocks, and a FIFO, device or folder at
// path is refused (null, errno set); open_regular (file_open.h) also says what was found.
FILE* fopen_utf8(const std::string& path, const char* mode);
std::int64_t ftell64(FILE* f);
int fseek64(FILE* f, std::int64_t offset, int origin);
// Positioned read under the FILE's own lock, so threads may share one FILE.
std::uint64_t read_at(FILE* f, std::int64_t offset, void* dst, std::uint64_t count);
bool make_dirs(const std::string& path);

// ---- Log sink and switches ----
void log_line(const char* text);
// For paths that must not take locks (a crash inside the log): the line goes straight
// to the standard-error descriptor and to `file`'s descriptor, unbuffered.
void log_line_raw(const char* text, FILE* file);
// The crash report's line when no line opened the log yet: to standard error and to
// the log file at `path`, which the first such line opens with plain system calls
// (moving an earlier file aside to ".prev" when `rotate`; a device or pipe is opened
// in place, and one that would block is left out). Never allocates.
void crash_log_line(const char* text, const char* path, bool rotate);
// The environment variable "NX_" + upper-cased name; "" when unset.
std::string setting(const std::string& name);
// Every read and change of the program's environment goes through these two, under one
// lock: the settings export switches while other threads may be reading them.
// The variable's value; nothing when unset.
std::optional<std::string> env(const char* name);
// True when the variable is set at all, even to "": the NX_ on/off switches.
bool env_flag(const char* name);
// Sets the variable unless it already holds `value`; true when it changed.
bool export_env(const char* name, const std::string& value);
// Every "NAME=value" entry, copied under the same lock: what a child process is given.
std::vector<std::string> env_entries();

// ---- Process ----
[[noreturn]] void exit_process(int code);
// What exit_process does before the process ends: the jobs' process groups killed, the
// pipeline cache and the trace summary written, standard output and error flushed.
void settle_before_exit();
// Ends the process at once with `code`: no exit handlers, no files saved.
[[noreturn]] void exit_now(int code);

}  // namespace nx::plat
