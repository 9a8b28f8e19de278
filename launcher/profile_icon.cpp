/*
 * Puts a profile's icon choice into its user record. Empty text, or text starting with "builtin:",
 * is stored as it is. Any other text is treated as a picture's path: profiles::import_icon
 * converts it, and the bytes are written under root/user/icons, named after the user's id. The
 * file is written as .tmp and renamed to .jpg only after a complete write, flush and close. Every
 * failed step sets message, removes the temporary file and leaves u.icon as it was.
 */
#include "launcher/profile_icon.h"

#include <cstdio>
#include <system_error>

#include "launcher/update/updates.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace fs = std::filesystem;

bool import_profile_icon(const fs::path& root, const std::string& icon, profiles::User& u, std::string& message) {
  if (icon.empty() || icon.rfind("builtin:", 0) == 0) {
    u.icon = icon;
    return true;
  }
  const std::vector<std::uint8_t> bytes = profiles::import_icon(u8(icon));
  if (bytes.empty()) {
    message = "Could not read image (choose a JPEG or PNG).";
    return false;
  }
  // 33 bytes hold two 16-digit hex halves plus the terminator; for example, uid_hi 1 and uid_lo 2
  // give fifteen zeros, 1, fifteen zeros, 2.
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(u.uid_hi),
                static_cast<unsigned long long>(u.uid_lo));
  const fs::path dir = root / "user" / "icons";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    message = "Could not create icon directory.";
    return false;
  }
  const fs::path tmp = dir / (std::string(hex) + ".tmp"), jpg = dir / (std::string(hex) + ".jpg");
  std::FILE* f = plat::fopen_utf8(str(tmp), "wb");
  if (!f) {
    message = "Could not write profile icon.";
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    fs::remove(tmp, ec);
    message = "Could not write profile icon.";
    return false;
  }
  fs::rename(tmp, jpg, ec);
  if (ec) {
    fs::remove(tmp, ec);
    message = "Could not save profile icon.";
    return false;
  }
  u.icon = str(jpg);
  return true;
}

}  // namespace nx::launcher
