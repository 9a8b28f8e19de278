// Guest file-system mounts: the table of mount names and the host folders behind them,
// guest path resolution, and the mod overlay over the game's read-only content.
#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/types.h"

namespace nx {

// Mount name -> host folder; names compare byte by byte.
extern std::map<std::string, std::filesystem::path> g_mounts;
// Names ever mounted by MountRom; never shrinks, so the overlay survives Unmount.
extern std::set<std::string> g_rom_mounts;
// Guards the mount table, the open files and directories and the handle counter.
extern std::mutex g_fs;

// (mount name, rest): text before the first ':' and after it without leading
// separators; two empty strings when there is no ':'.
std::pair<std::string, std::string> split(const std::string& guest);

// The host path of a guest path, mods first for ROM mounts; empty when the mount is
// unknown or the rest would leave its mount. Caller holds g_fs.
std::filesystem::path resolve(const std::string& guest);

// What a resolution found, for the functions that must treat content and mount
// roots differently.
struct Resolved {
  std::filesystem::path host;   // empty: unknown mount or a refused rest
  bool rom = false;             // the mount is a ROM mount: read-only
  bool mount_root = false;      // host is the mount folder itself
};
Resolved resolve_entry(const std::string& guest);

// One candidate per mod root (root / rest) for a ROM mount, in precedence order;
// empty for any other name or a refused rest. Caller holds g_fs.
std::vector<std::filesystem::path> mod_paths(const std::string& guest);

// True when p, with symbolic links resolved, lies inside the mod folder that holds
// mod root `index` of mod_roots(). Lookups in mods never follow links out of a mod.
bool inside_mod(const std::filesystem::path& p, std::size_t index);

// The romfs folder of each enabled mod, highest precedence first; found once.
const std::vector<std::filesystem::path>& mod_roots();

// Creates folder (and parents), maps name to it and logs the mount.
void mount(const std::string& name, const std::filesystem::path& folder);

std::string utf8(const std::filesystem::path& p);
std::filesystem::path host_path(const std::string& utf8_text);
// Lexically normal, '/'-separated, ASCII lower-case: equal for names that a
// case-insensitive listing would treat as one.
std::string virtual_key(const std::filesystem::path& p);

// True when p lies inside base, compared lexically component by component.
bool lies_within(const std::filesystem::path& p, const std::filesystem::path& base);

// The data folder as a host path.
std::filesystem::path data_path();

}  // namespace nx
