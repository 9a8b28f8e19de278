// The one writer of diagnostic files (probe logs, recordings, object and scan dumps,
// frame dumps): they share the disk with the saves, so each stops below a free-space
// floor, and a write or close that fails stops the output, keeping what was written.
// Only regular files are written: a pipe, device or folder at the path is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace nx::tools {

// Free space the diagnostic outputs always leave on the disk.
constexpr std::uint64_t kDiagFloor = std::uint64_t(1) << 30;

class DiagFile {
 public:
  DiagFile() = default;
  DiagFile(const DiagFile&) = delete;
  DiagFile& operator=(const DiagFile&) = delete;
  ~DiagFile();

  // Opens path with mode ("w" or "wb") when its disk has more than floor bytes free;
  // otherwise, or when it does not open, logs one line naming what and returns false.
  bool open(const std::string& path, const char* mode, const char* what,
            std::uint64_t floor = kDiagFloor);
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Writes n bytes; a failed write stops the output (logged, the file kept as written).
  bool write(const void* data, std::size_t n);
  bool print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Flushes, then checks the free space again; below the floor the output stops with
  // one log line and the file stays as far as it was written.
  bool flush();
  // Closes; false (logged) when a write or the close failed.
  bool close();

 private:
  void fail(const char* why);

  FILE* file_ = nullptr;
  std::string path_;
  std::string what_;
  std::uint64_t floor_ = kDiagFloor;
};

// Whether the trigger file at path is there: a regular file only (opened without
// blocking, so a pipe never stops the caller); anything else there is logged once and
// ignored.
bool trigger_present(const std::string& path, const char* what);

}  // namespace nx::tools
