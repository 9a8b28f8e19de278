// What may stand where a program expects a small regular file: a huge (sparse) file, a
// link to the zero device, a FIFO no one writes to, a folder. Readers must refuse each at
// once: without a bound or a kind check they run out of memory or block for ever.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace nx::test {

struct HostileFile {
  const char* kind;
  const char* reason;  // what a bounded reader says of it
};

inline const std::vector<HostileFile>& hostile_files() {
  static const std::vector<HostileFile> kinds = {
      {"huge", "larger than"}, {"zero-device link", "a device"}, {"fifo", "a pipe"}, {"folder", "a folder"}};
  return kinds;
}

// Puts the kind at path (whatever was there goes); false when the host refuses.
inline bool make_hostile(const std::filesystem::path& path, const std::string& kind) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::create_directories(path.parent_path(), ec);
  if (kind == "huge") {
    write_file(path.string(), "a start that parses\n");
    fs::resize_file(path, 1536ull << 20, ec);  // a hole: no space taken
    return !ec;
  }
  if (kind == "zero-device link") {
    fs::create_symlink("/dev/zero", path, ec);
    return !ec;
  }
  if (kind == "fifo") return mkfifo(path.c_str(), 0644) == 0;
  fs::create_directories(path / "inside", ec);
  return !ec;
}

}  // namespace nx::test
