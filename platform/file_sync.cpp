#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace nx::plat {

bool sync_file(std::FILE* f) {
  if (!f || std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

bool sync_folder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace nx::plat
