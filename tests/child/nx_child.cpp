// A small program the tests run in processes of their own. Its arguments are
// commands run in order:
//   log TEXT        logs TEXT
//   longlog N       logs N 'x' characters
//   fatal TEXT      fatal stop with TEXT
//   root            prints the data folder
//   default         prints the default data folder
//   setroot PATH    prints 1 or 0, the result of switching the data folder
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat.h"
#include "runtime/log.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : "";
    if (cmd == "log") {
      nx::log("%s", arg);
      ++i;
    } else if (cmd == "longlog") {
      nx::log("%s", std::string(std::strtoul(arg, nullptr, 10), 'x').c_str());
      ++i;
    } else if (cmd == "fatal") {
      nx::fatal("%s", arg);
    } else if (cmd == "root") {
      std::printf("%s\n", nx::plat::data_root().c_str());
    } else if (cmd == "default") {
      std::printf("%s\n", nx::plat::default_data_root().c_str());
    } else if (cmd == "setroot") {
      std::printf("%d\n", nx::plat::set_data_root(arg) ? 1 : 0);
      ++i;
    } else {
      std::fprintf(stderr, "nx_child: unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
