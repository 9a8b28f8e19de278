// Whole data files through the bounded reader, saying why one that is there was refused.
// Apart from read_small_file, which builds without the log.
#include "platform/os/file_read.h"
#include "runtime/log.h"

namespace nx::plat {

bool read_whole_file(const char* who, const std::string& path, std::uint64_t limit, std::string& out) {
  std::string error;
  switch (read_small_file(path, limit, out, error)) {
    case SmallRead::ok:
      return true;
    case SmallRead::missing:
      return false;
    case SmallRead::refused:
      break;
  }
  log("%s: can't read %s (%s)", who, path.c_str(), error.c_str());
  return false;
}

}  // namespace nx::plat
