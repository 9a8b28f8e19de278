// The command line as the kernel recorded it, without the program path.
#include <fstream>
#include <iterator>

#include "platform/os/crash.h"

namespace nx::plat {

std::vector<std::string> program_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t pos = 0;
  bool first = true;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(pos, end - pos));
    first = false;
    pos = end + 1;
  }
  return args;
}

}  // namespace nx::plat
