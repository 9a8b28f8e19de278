// What the launcher's parsers link against outside the program: file access never runs
// in the fuzz targets.
#include <cstdio>
#include <string>

#include "platform/os/file_read.h"
#include "platform/os/plat.h"

namespace nx::plat {
FILE* fopen_utf8(const std::string&, const char*) { return nullptr; }
SmallRead read_small_file(const std::string&, std::uint64_t, std::string& out, std::string& error) {
  out.clear();
  error = "fuzz";
  return SmallRead::missing;
}
}  // namespace nx::plat
