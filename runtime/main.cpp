// Program entry.
#include "platform/plat.h"
#include "runtime/log.h"

int main(int argc, char** argv) {
  std::string root = nx::plat::data_root();
  nx::plat::make_dirs(root);
  nx::log("tessarine: starting, data folder %s", root.c_str());
  return 0;
}
