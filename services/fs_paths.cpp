// Guest paths to host paths: the mount table, splitting, resolution with the mod
// overlay, and the path texts shared by the file functions.
#include "services/fs_paths.h"

#include <algorithm>
#include <cctype>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx {
namespace fs = std::filesystem;

std::map<std::string, fs::path> g_mounts;
std::set<std::string> g_rom_mounts;
std::mutex g_fs;

namespace {

// A rest may only name something below its mount: no ".." step (with either
// separator, as the game's own platform reads both) and nothing the host reads as
// absolute or rooted.
bool rest_stays_inside(const std::string& rest) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return !host_path(rest).has_root_path();
}

fs::path without_trailing_separator(fs::path p) {
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

std::pair<std::string, std::string> split(const std::string& guest) {
  std::size_t colon = guest.find(':');
  if (colon == std::string::npos) return {};
  std::size_t rest = guest.find_first_not_of("/\\", colon + 1);
  if (rest == std::string::npos) rest = guest.size();
  return {guest.substr(0, colon), guest.substr(rest)};
}

bool lies_within(const fs::path& p, const fs::path& base) {
  fs::path np = without_trailing_separator(p), nb = without_trailing_separator(base);
  auto [b, q] = std::mismatch(nb.begin(), nb.end(), np.begin(), np.end());
  return b == nb.end();
}

Resolved resolve_entry(const std::string& guest) {
  auto [name, rest] = split(guest);
  auto mounted = g_mounts.find(name);
  if (mounted == g_mounts.end() || !rest_stays_inside(rest)) return {};
  fs::path rel = host_path(rest);
  bool rom = g_rom_mounts.count(name) != 0;
  if (rom) {
    const auto& roots = mod_roots();
    for (std::size_t i = 0; i < roots.size(); ++i) {
      fs::path candidate = roots[i] / rel;
      std::error_code ec;
      if (!fs::is_regular_file(fs::status(candidate, ec)) || !inside_mod(candidate, i)) continue;
      static std::set<std::string> logged;  // each overridden path is logged once per run
      if (logged.insert(rest).second) log("mods: %s from %s", rest.c_str(), utf8(candidate).c_str());
      return {candidate, true, false};
    }
  }
  fs::path host = mounted->second / rel;
  if (!lies_within(host, mounted->second)) return {};
  bool root = without_trailing_separator(host) == without_trailing_separator(mounted->second);
  return {host, rom, root};
}

fs::path resolve(const std::string& guest) { return resolve_entry(guest).host; }

std::vector<fs::path> mod_paths(const std::string& guest) {
  auto [name, rest] = split(guest);
  if (!g_rom_mounts.count(name) || !rest_stays_inside(rest)) return {};
  std::vector<fs::path> out;
  fs::path rel = host_path(rest);
  for (const auto& root : mod_roots()) out.push_back(root / rel);
  return out;
}

void mount(const std::string& name, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  g_mounts[name] = folder;
  log("fs: mounted %s: -> %s", name.c_str(), utf8(folder).c_str());
}

std::string utf8(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path host_path(const std::string& utf8_text) {
  return fs::path(std::u8string(utf8_text.begin(), utf8_text.end()));
}

std::string virtual_key(const fs::path& p) {
  std::string key = utf8(p.lexically_normal());
  for (char& c : key) {
    if (c == '\\') c = '/';
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

fs::path data_path() { return host_path(plat::data_root()); }

}  // namespace nx
