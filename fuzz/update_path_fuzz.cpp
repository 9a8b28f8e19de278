// libFuzzer target: the path rule; a safe path never climbs out of its folder or names
// the work folder.
#include <string>

#include "launcher/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string path(bytes.c_str());  // the rule sees the text up to its first NUL
  if (!nx::launcher::uc_path_safe(path.c_str())) return 0;
  std::string parts = "/" + path + "/";
  if (path.empty() || path.size() > 400 || parts.find("/../") != std::string::npos ||
      parts.find("/./") != std::string::npos || parts.find("//") != std::string::npos ||
      path.find('\\') != std::string::npos || path.find(':') != std::string::npos)
    __builtin_trap();
  return 0;
}
