// Diagnostic files with a free-space floor and checked writes.
#include "tools/diag_file.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <set>

#include "platform/os/file_open.h"
#include "platform/os/plat.h"
#include "platform/os/process_memory.h"
#include "runtime/log.h"

namespace nx::tools {

namespace {

// Gives the folder part of path: "a/b.txt" gives "a", "/x" gives "/", and "x" with no slash gives
// ".".
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool below_floor(const std::string& path, std::uint64_t floor, std::uint64_t& free) {
  free = 0;
  // When the free space cannot be read, free stays 0 and the floor is not applied, so the output
  // goes ahead.
  if (!plat::free_space(folder_of(path), free)) return false;  // unknown: go on
  return free < floor;
}

}  // namespace

DiagFile::~DiagFile() {
  if (file_) std::fclose(file_);
}

bool DiagFile::open(const std::string& path, const char* mode, const char* what, std::uint64_t floor) {
  // Reopening closes the previous file first, so a failed flush or close of that file is logged
  // under the old name.
  if (file_) close();
  path_ = path;
  what_ = what;
  floor_ = floor;
  std::uint64_t free = 0;
  if (below_floor(path, floor, free)) {
    // Sizes are shown in MiB via >>20: 512 MiB free under a 1 GiB floor logs "512 MB free, below
    // the 1024 MB floor".
    log("%s: %s not written: %llu MB free, below the %llu MB floor", what, path.c_str(),
        (unsigned long long)(free >> 20), (unsigned long long)(floor >> 20));
    return false;
  }
  std::string error;
  file_ = plat::open_regular(path, mode, error);
  if (!file_) {
    log("%s: cannot open %s (%s)", what, path.c_str(), error.c_str());
    return false;
  }
  return true;
}

void DiagFile::fail(const char* why) {
  log("%s: %s %s; output stopped, the file keeps what was written before", what_.c_str(), why, path_.c_str());
  // With file_ null, every later write, print, flush and close returns false without touching the
  // stream.
  std::fclose(file_);
  file_ = nullptr;
}

bool DiagFile::write(const void* data, std::size_t n) {
  if (!file_) return false;
  // A zero-byte write touches nothing and returns true.
  if (n && std::fwrite(data, 1, n, file_) != n) {
    fail("cannot write");
    return false;
  }
  return true;
}

bool DiagFile::print(const char* fmt, ...) {
  if (!file_) return false;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // A formatting error returns false but leaves the file open.
  if (n < 0) return false;
  if (size_t(n) < sizeof buf) return write(buf, size_t(n));
  // Output of 1024 bytes or more, such as 1500, is formatted again into a 1501-byte string;
  // va_start is called again because the first pass used up ap. The trailing NUL is not written.
  std::string big(size_t(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return write(big.data(), size_t(n));
}

bool DiagFile::flush() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) {
    fail("cannot write");
    return false;
  }
  std::uint64_t free = 0;
  if (below_floor(path_, floor_, free)) {
    log("%s: %s stopped: %llu MB free, below the %llu MB floor", what_.c_str(), path_.c_str(),
        (unsigned long long)(free >> 20), (unsigned long long)(floor_ >> 20));
    // This closes the stream directly rather than through fail, so the floor message is logged
    // instead of the write message.
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool DiagFile::close() {
  if (!file_) return false;
  // The close runs even when the flush failed, and file_ is cleared either way.
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (flushed && closed) return true;
  log("%s: cannot write %s; the file keeps what was written before", what_.c_str(), path_.c_str());
  return false;
}

bool trigger_present(const std::string& path, const char* what) {
  std::string error;
  if (std::FILE* f = plat::open_regular(path, "rb", error)) {
    std::fclose(f);
    return true;
  }
  // A missing file means no trigger and logs nothing; errno here is whatever the failed open left.
  if (errno == ENOENT) return false;
  static std::mutex lock;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> hold(lock);
  // Any other failure is logged once per path, even across threads; the set gains one entry for
  // each distinct path that is refused.
  if (said.insert(path).second) log("%s: %s is not taken as a trigger (%s)", what, path.c_str(), error.c_str());
  return false;
}

}  // namespace nx::tools
