// libFuzzer target: the release file list parser on arbitrary text; every path it keeps
// must pass the path rule.
#include <string>

#include "launcher/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  nx::launcher::uc_manifest m;
  char error[256];
  if (nx::launcher::uc_manifest_parse(text.c_str(), &m, error, sizeof error)) {
    if (m.count < 1) __builtin_trap();
    for (int i = 0; i < m.count; i++)
      if (!nx::launcher::uc_path_safe(m.files[i].path) ||
          nx::launcher::uc_manifest_find(&m, m.files[i].path) != &m.files[i])
        __builtin_trap();
  } else if (m.count != 0 || m.files) {
    __builtin_trap();
  }
  nx::launcher::uc_manifest_free(&m);
  return 0;
}
