// Writes and length changes on shared streams: seek and write under the stream's lock,
// so a write never interleaves with another thread's positioned read of the same file.
#include "platform/file_stream.h"

#include <stdio.h>
#include <unistd.h>

namespace nx::plat {

bool write_at(FILE* f, std::int64_t offset, const void* src, std::uint64_t count) {
  flockfile(f);
  bool ok = fseeko(f, offset, SEEK_SET) == 0;
  if (ok && count) ok = fwrite_unlocked(src, 1, count, f) == count;
  ok = (fflush_unlocked(f) == 0) && ok;
  funlockfile(f);
  return ok;
}

bool set_file_size(FILE* f, std::int64_t size) {
  if (size < 0 || std::fflush(f) != 0) return false;
  return ftruncate(fileno(f), size) == 0;
}

}  // namespace nx::plat
