// The install's small file helpers and its address rule.
#include <cstdio>

#include "launcher/update/update_crypto.h"
#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/plat.h"

namespace nx::launcher {

bool allowed_url(const std::string& url) {
  if (loopback(api_base())) return loopback(url);
  for (const char* host : {"github.com", "objects.githubusercontent.com",
                           "release-assets.githubusercontent.com", "api.github.com"}) {
    std::string prefix = std::string("https://") + host + "/";
    if (url.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool sha256_hex(const std::filesystem::path& file, char out[65]) {
  std::uint8_t digest[32];
  if (!uc_sha256_file(str(file).c_str(), digest)) return false;
  for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return true;
}

bool read_text(const std::filesystem::path& file, std::string& out) {
  std::FILE* f = plat::fopen_utf8(str(file), "rb");
  if (!f) return false;
  out.clear();
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace nx::launcher
