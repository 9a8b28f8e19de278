// Whether an outside launcher installed this copy and keeps it up to date.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "launcher/update/updates.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace fs = std::filesystem;

// Returns a fixed launcher name or null, and the first hit wins. The recomp value counts unless it
// is empty or "0". Next come marker files probed through exists, in folder and then in parent.
// Last comes the folder path itself.
const char* uc_launcher_installed(const char* folder, const char* parent, uc_exists_fn exists,
                                  const char* recomp) {
  if (recomp && *recomp && std::strcmp(recomp, "0") != 0) return "VeduzoZidezevi";
  if (exists(folder, ".quiver-version")) return "Quiver Launcher";
  if (parent && *parent) {
    if (exists(parent, ".quiver-version")) return "Quiver Launcher";
    // A version.txt in folder counts alone, but one in parent counts only alongside one of two
    // further files.
    if (exists(folder, "version.txt")) return "GitHub Launcher";
    if (exists(parent, "version.txt") &&
        (exists(parent, "LastPlayed.txt") || exists(parent, "selected_executable.txt")))
      return "GitHub Launcher";
  } else if (exists(folder, "version.txt")) {
    return "GitHub Launcher";
  }
  char text[1100];
  // Wrapping the path in slashes makes the later matches need whole path parts. For example,
  // "C:\Games\Recomp Library\x" becomes "/c:/games/recomp library/x/".
  std::snprintf(text, sizeof text, "/%s/", folder);
  for (char* p = text; *p; p++) {
    if (*p == '\\') *p = '/';
    if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
  }
  if (std::strstr(text, "/recomp library/")) return "VeduzoZidezevi";
  if (std::strstr(text, "/retcomm/apps/")) return "Retro Launcher";
  return nullptr;
}

namespace {

// Any kind of entry counts; an error counts as absent.
bool entry_exists(const char* folder, const char* name) {
  std::error_code ec;
  fs::file_status s = fs::symlink_status(fs::path(folder) / name, ec);
  return !ec && fs::exists(s);
}

std::string env(const char* name) { return nx::plat::env(name).value_or(""); }

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

// Checks run in this order: a TESSARINE_MANAGED value other than "0" is returned as is. Then comes
// a folder under RETCOMM_HOME's apps folder. Then uc_launcher_installed, probing with
// entry_exists.
std::string managed_by_name(const fs::path& folder) {
  std::string managed = env("TESSARINE_MANAGED");
  if (!managed.empty() && managed != "0") return managed;
  std::string text = str(folder);
  std::string retcomm = env("RETCOMM_HOME");
  if (!retcomm.empty()) {
    std::string apps = slashes(str(u8(retcomm) / "apps")) + "/";
    // Both sides get forward slashes and the compare is case-sensitive. The trailing slash keeps a
    // sibling such as "apps2" from matching.
    if (slashes(text).compare(0, apps.size(), apps) == 0) return "Retro Launcher";
  }
  fs::path parent = folder.parent_path();
  // A root folder is its own parent. Passing an empty parent makes uc_launcher_installed skip its
  // parent checks.
  std::string parent_text = parent == folder ? std::string() : str(parent);
  const char* name = uc_launcher_installed(text.c_str(), parent_text.c_str(), entry_exists,
                                           env("VEDUZOZIDEZEVI").c_str());
  return name ? name : "";
}

}  // namespace nx::launcher
