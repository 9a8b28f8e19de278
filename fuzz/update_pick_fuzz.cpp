// libFuzzer target: the release list reader on arbitrary text. The first byte picks the
// current version and the signature flag.
#include <cstring>
#include <string>

#include "launcher/update/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static const char* const kCurrent[] = {"0.6.0", "1.3.0-beta.2", "junk", ""};
  unsigned mode = size ? data[0] : 0;
  std::string json(reinterpret_cast<const char*>(data) + (size ? 1 : 0), size ? size - 1 : 0);
  nx::launcher::uc_release rel;
  int skipped = -1;
  int r = nx::launcher::uc_pick_release(json.c_str(), kCurrent[mode & 3], "-Linux-x64.zip", (mode >> 2) & 1,
                                        &rel, &skipped);
  if (r == 0 && (strlen(rel.version) > 63 || strlen(rel.sha256_hex) != 64 || !rel.asset_url[0]))
    __builtin_trap();
  if (r != 0 && r != 1 && r != 2) __builtin_trap();
  return 0;
}
