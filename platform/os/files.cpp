// UTF-8 file access (paths are bytes here), 64-bit positions and shared positioned reads.
#include <stdio.h>

#include <filesystem>

#include "platform/os/file_open.h"
#include "platform/os/plat.h"

namespace nx::plat {

FILE* fopen_utf8(const std::string& path, const char* mode) {
  std::string error;
  return open_regular(path, mode, error);
}

std::int64_t ftell64(FILE* f) { return ftello(f); }

int fseek64(FILE* f, std::int64_t offset, int origin) { return fseeko(f, offset, origin); }

std::uint64_t read_at(FILE* f, std::int64_t offset, void* dst, std::uint64_t count) {
  flockfile(f);  // the seek and the read must not interleave with another thread's
  std::uint64_t got = 0;
  if (fseeko(f, offset, SEEK_SET) == 0) got = fread_unlocked(dst, 1, count, f);
  funlockfile(f);
  return got;
}

bool make_dirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

}  // namespace nx::plat
