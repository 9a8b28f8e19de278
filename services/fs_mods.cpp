// Mod discovery: one romfs folder per enabled mod folder in {root}/mods, found once
// per run and kept; lookups in a mod never follow a symbolic link out of it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/os/plat.h"
#include "runtime/log.h"
#include "services/fs_paths.h"

namespace nx {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUltrawideMods[4] = {"00-uw-screen-test-21-9", "00-uw-map-hud-21-9",
                                           "00-uw-map-hud-32-9", "00-uw-screen-test"};

struct ModTable {
  std::vector<fs::path> roots;   // romfs folders, highest precedence first
  std::vector<fs::path> limits;  // the mod folder of each root, links resolved
};

// The aspect profile switches the four ultrawide mods on and off whatever their '-'.
bool taken(const std::string& plain, bool enabled, const char* aspect) {
  if (aspect) {
    for (int i = 0; i < 4; ++i) {
      if (plain != kUltrawideMods[i]) continue;
      const char* wanted = i < 2 ? "21:9" : "32:9";
      return std::strcmp(aspect, wanted) == 0;
    }
  }
  return enabled;
}

// Pre-order walk down to depth 3; the first real directory named romfs in any letter
// case. Links are never taken: a romfs that is a link, or a folder behind one, could
// lie anywhere.
fs::path find_romfs(const fs::path& mod) {
  std::error_code ec;
  fs::recursive_directory_iterator it(mod, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 2) it.disable_recursion_pending();
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    if (virtual_key(it->path().filename()) == "romfs") return it->path();
  }
  return {};
}

ModTable discover() {
  ModTable table;
  std::optional<std::string> aspect_profile = plat::env("NX_ASPECT_PROFILE");
  const char* aspect = aspect_profile ? aspect_profile->c_str() : nullptr;
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(data_path() / "mods", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec)) continue;
    std::string name = utf8(it->path().filename());
    bool enabled = name.empty() || name[0] != '-';
    std::string plain = enabled ? name : name.substr(1);
    if (taken(plain, enabled, aspect)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    std::string name = utf8(folder.filename());
    fs::path root = find_romfs(folder);
    std::error_code canon_ec;
    fs::path limit = root.empty() ? fs::path() : fs::canonical(folder, canon_ec);
    if (root.empty() || canon_ec) {
      log("mods: %s%s", name.c_str(), ": no romfs folder, skipped");
      continue;
    }
    log("mods: %s%s", name.c_str(), "");
    table.roots.push_back(root);
    table.limits.push_back(limit);
  }
  return table;
}

const ModTable& mod_table() {
  static const ModTable table = discover();
  return table;
}

}  // namespace

const std::vector<fs::path>& mod_roots() { return mod_table().roots; }

bool inside_mod(const fs::path& p, std::size_t index) {
  const ModTable& table = mod_table();
  if (index >= table.limits.size()) return false;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  return !ec && lies_within(real, table.limits[index]);
}

}  // namespace nx
