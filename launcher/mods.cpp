// The mods folder: one sub-folder per mod, switched off by a leading "-" in its name.
#include <algorithm>
#include <system_error>

#include "launcher/state.h"
#include "platform/os/plat.h"

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

fs::path mods_folder() { return fs::path(plat::data_root()) / "mods"; }

}  // namespace

std::vector<Mod> list_mods() {
  std::vector<Mod> mods;
  std::error_code ec;
  fs::directory_iterator it(mods_folder(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_directory(fe)) continue;
    const std::string file = it->path().filename().string();
    if (!file.empty() && file[0] == '-') mods.push_back({file.substr(1), false});
    else mods.push_back({file, true});
  }
  std::sort(mods.begin(), mods.end(), [](const Mod& a, const Mod& b) { return a.name < b.name; });
  return mods;
}

bool switch_mod(Mod& m, bool on) {
  // The folder "-" lists with an empty name; renamed on, it would become the mods folder.
  if (m.name.empty()) return false;
  const fs::path from = mods_folder() / (m.enabled ? m.name : "-" + m.name);
  const fs::path to = mods_folder() / (on ? m.name : "-" + m.name);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return false;
  m.enabled = on;
  return true;
}

}  // namespace nx::launcher
