// The install's small file helpers and its address rule.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/update/update_crypto.h"
#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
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

bool sha256_hex(const std::filesystem::path& file, char out[65], std::uint8_t* digest_out) {
  std::uint8_t digest[32];
  if (!uc_sha256_file(str(file).c_str(), digest)) return false;
  // Each snprintf writes two digits and a NUL; the last one puts the NUL at out[64], which ends
  // the 65-byte text.
  for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  if (digest_out) std::memcpy(digest_out, digest, sizeof digest);
  return true;
}

bool read_text(const std::filesystem::path& file, std::uint64_t limit, std::string& out,
               std::string* error) {
  std::string why;
  bool ok = plat::read_small_file(str(file), limit, out, why) == plat::SmallRead::ok;
  if (!ok && error) *error = why;
  return ok;
}

// ENOSPC and EDQUOT give the same text, so a quota limit also reads as a full disk.
std::string reason(int error_number) {
  if (error_number == ENOSPC || error_number == EDQUOT) return "the disk is full";
  return std::generic_category().message(error_number);
}

}  // namespace nx::launcher
