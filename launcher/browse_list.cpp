/*
 * Lists folders for the launcher's folder browser and shortens a path to fit a given width.
 * list_folders filters a folder's entries, caps them and sorts them with folded_less. drive_roots
 * starts from "/" and adds the folders under /media, the user's /run/media folder and /mnt through
 * mounted_in. mounted_in reuses list_folders, so each of those groups is capped and sorted on its
 * own. fit_text measures through a caller's predicate, so it needs no drawing code.
 */
#include "launcher/browse_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/update/updates.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace fs = std::filesystem;

namespace {

// Only A-Z change; bytes of multi-byte UTF-8 characters are 0x80 or above and pass through
// untouched.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Appends the folders of `parent` as full paths.
void mounted_in(const fs::path& parent, std::vector<std::string>& out) {
  // A missing parent adds nothing, and `more` is not asked for, so a capped group is cut without
  // notice.
  std::vector<std::string> names = list_folders(str(parent));
  for (const std::string& n : names) out.push_back(str(parent / u8(n)));
}

}  // namespace

bool folded_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so UTF-8 bytes sort after all ASCII; for example "B" against "a"
    // compares 'b' (98) with 'a' (97), and "a" comes first.
    const unsigned char x = static_cast<unsigned char>(fold(a[i])), y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y;
  }
  // Equal up to the shorter length: "abc" sorts before "abcd".
  return a.size() < b.size();
}

std::vector<std::string> list_folders(const std::string& folder, bool* more) {
  std::vector<std::string> out;
  if (more) *more = false;
  if (folder.empty()) return out;
  std::error_code ec;
  // With the error_code overloads, a folder that cannot be opened leaves ec set and the loop never
  // runs; an error during increment ends the loop and keeps the names already read.
  fs::directory_iterator it(u8(folder), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a folder is listed; an entry whose type cannot be
    // read is skipped.
    if (!it->is_directory(type_ec) || type_ec) continue;
    const std::string name = str(it->path().filename());
    if (name.empty() || name[0] == '$' || name[0] == '.') continue;
    // The cap is checked before adding, so `more` is set only when a further folder was actually
    // seen. The sort comes after the cap, so the kept names are the first in directory order, not
    // the first alphabetically.
    if (out.size() >= kMaxBrowseEntries) {
      if (more) *more = true;
      break;
    }
    out.push_back(name);
  }
  std::sort(out.begin(), out.end(), folded_less);
  return out;
}

std::vector<std::string> drive_roots() {
  std::vector<std::string> out{"/"};
  mounted_in("/media", out);
  const std::string user = plat::env("USER").value_or("");
  // The user name is used as a single path component, so names holding '/' or equal to "." or ".."
  // are rejected.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..")
    mounted_in(fs::path("/run/media") / u8(user), out);
  mounted_in("/mnt", out);
  return out;
}

std::string fit_text(const std::string& s, const std::function<bool(const std::string&)>& fits) {
  if (fits(s)) return s;
  // Tries the tail at each '/' from the left, so the longest tail is tried first; for
  // "/home/u/games/x" it tries "..." + the whole string, then "/u/games/x", then "/games/x".
  for (std::size_t at = s.find('/'); at != std::string::npos; at = s.find('/', at + 1)) {
    const std::string candidate = "..." + s.substr(at);
    if (fits(candidate)) return candidate;
  }
  // A string of one byte has no cut point that leaves a non-empty tail.
  if (s.size() < 2) return "...";
  // Cuts only at the start of a code point: a cut inside one would show a broken glyph.
  for (std::size_t i = 1; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point, so no cut is made there.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    const std::string candidate = "..." + s.substr(i);
    if (fits(candidate)) return candidate;
  }
  return "...";
}

}  // namespace nx::launcher
