/*
 * Creates the temporary file with mkostemp, which fills in the six X characters and creates the
 * file exclusively, then wraps the descriptor in a stream.
 */
#include "platform/os/file_temp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace nx::plat {

std::FILE* create_unique_file(const std::string& folder, const std::string& prefix,
                              std::string& path) {
  path.clear();
  std::string name = folder + "/" + prefix + "XXXXXX";
  // mkostemp writes the chosen characters into name in place, which is why path is copied from
  // name.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w");
  if (!f) {
    close(fd);
    unlink(name.c_str());
    return nullptr;
  }
  path = name;
  return f;
}

}  // namespace nx::plat
