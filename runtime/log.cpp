#include "runtime/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "nvn/frame_timing.h"
#include "platform/os/file_open.h"
#include "platform/os/plat.h"

namespace nx {
namespace {

constexpr size_t kLineSize = 2048;

std::mutex g_log_lock;
FILE* g_log_file = nullptr;
// The previous run's log is moved aside once per run: a later retry of a failed
// open must not push that saved log out of ".prev".
bool g_log_rotated = false;
// The log file's path as prepare_crash_log saw it.
char g_crash_log_path[4096];
// A crash line (a write-watch report, which the program survives) opened the file:
// later lines add to it.
bool g_crash_opened = false;

std::string log_path() {
  if (std::optional<std::string> p = plat::env("NX_LOG")) return *p;
  return plat::data_root() + "/nx.log";
}

// Said once, when the log is first opened (at start-up): what cannot be written. Goes
// to standard error, and to the log file when that is elsewhere and open.
void say_what_cannot_be_written(const std::string& path, int open_error) {
  char line[kLineSize];
  std::string root = plat::data_root();
  if (std::string problem = plat::folder_write_problem(root); !problem.empty()) {
    std::snprintf(line, sizeof line, "log: cannot write to the data folder %s (%s): nothing will be saved there",
                  root.c_str(), problem.c_str());
    plat::log_line(line);
    if (g_log_file) std::fprintf(g_log_file, "%s\n", line);
    if (!plat::env("NX_LOG")) return;  // the log file is in that folder: nothing more to say
  }
  // A data folder that does not exist yet is no write failure: what needs it makes it,
  // or fails with a line of its own.
  std::error_code ec;
  if (g_log_file || (!plat::env("NX_LOG") && !std::filesystem::exists(root, ec))) return;
  std::snprintf(line, sizeof line, "log: cannot open the log file %s (%s): the log goes to standard error only",
                path.c_str(), std::error_code(open_error, std::generic_category()).message().c_str());
  plat::log_line(line);
}

void try_open_log_file(const std::string& path) {
  if (!g_log_rotated) {
    g_log_rotated = true;
    // Only a log file is moved aside: NX_LOG may name a device or a pipe (/dev/null,
    // a FIFO), which must stay where it is.
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
      // Without blocking: a pipe no one reads would stop the first line for ever.
      std::string error;
      g_log_file = plat::open_existing_for_writing(path, error);
      return;
    }
    std::string prev = path + ".prev";
    std::remove(prev.c_str());
    std::rename(path.c_str(), prev.c_str());
  }
  g_log_file = plat::fopen_utf8(path, g_crash_opened ? "a" : "w");
}

void open_log_file() {
  static bool said = false;  // a failed open is tried again at every line
  std::string path = log_path();
  try_open_log_file(path);
  int open_error = errno;
  if (!said) {
    said = true;
    say_what_cannot_be_written(path, open_error);
  }
}

// Called with g_log_lock held.
void write_line_locked(const char* text) {
  if (!g_log_file) open_log_file();
  plat::log_line(text);
  ft::g_counter[10].fetch_add(1, std::memory_order_relaxed);
  if (g_log_file) {
    std::fprintf(g_log_file, "%s\n", text);
    std::fflush(g_log_file);
  }
}

void write_line(const char* text) {
  std::lock_guard<std::mutex> lock(g_log_lock);
  write_line_locked(text);
}

}  // namespace

void log(const char* fmt, ...) {
  char buf[kLineSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  write_line(buf);
}

void crash_line(const char* fmt, ...) {
  char buf[kLineSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (g_log_lock.try_lock()) {
    if (g_log_file) {
      write_line_locked(buf);
      std::fflush(stderr);  // the process may die next: nothing may stay buffered
    } else {
      // Opening the log through the C library allocates, and the crash may have come
      // from inside the allocator.
      std::fflush(stderr);
      plat::crash_log_line(buf, g_crash_log_path, !g_log_rotated);
      g_log_rotated = true;
      g_crash_opened = true;
    }
    g_log_lock.unlock();
  } else {
    plat::log_line_raw(buf, g_log_file);
  }
}

void prepare_crash_log() {
  std::lock_guard<std::mutex> lock(g_log_lock);
  std::snprintf(g_crash_log_path, sizeof g_crash_log_path, "%s", log_path().c_str());
}

void fatal(const char* fmt, ...) {
  char buf[kLineSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log("FATAL: %s", buf);
  plat::exit_process(1);
}

}  // namespace nx
