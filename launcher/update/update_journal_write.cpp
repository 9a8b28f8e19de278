// Writing the install journal: every line reaches the disk before its step runs, so a
// cut-off install is always rolled back from what the journal says.
#include <system_error>

#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/file_sync.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace fs = std::filesystem;

bool journal_open(Journal& j) {
  j.lines.clear();
  j.folders.clear();
  fs::path work = j.folder / "update";
  j.file = plat::fopen_utf8(str(work / "journal.txt"), "w");
  if (!j.file) return false;
  // The journal itself must survive a power loss, or its steps would go unrecorded.
  return plat::sync_file(j.file) && plat::sync_folder(str(work));
}

bool journal_step(Journal& j, char letter, const std::string& path) {
  std::string line = std::string(1, letter) + " " + path;
  j.lines.push_back(line);
  if (!j.file) return false;
  line += '\n';
  return std::fputs(line.c_str(), j.file) >= 0 && plat::sync_file(j.file);
}

bool journal_done(Journal& j) {
  bool ok = j.file != nullptr;
  for (const fs::path& folder : j.folders) ok = plat::sync_folder(str(folder)) && ok;
  ok = ok && std::fputs("done\n", j.file) >= 0 && plat::sync_file(j.file);
  journal_close(j);
  return ok;
}

void journal_close(Journal& j) {
  if (j.file) std::fclose(j.file);
  j.file = nullptr;
}

bool move_aside(Journal& j, const std::string& path) {
  fs::path from = j.folder / u8(path);
  std::error_code ec;
  fs::file_status s = fs::symlink_status(from, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && s.type() == fs::file_type::not_found))
    return true;
  // Only a file is ours to move: a folder here may hold what no list names.
  if (ec || s.type() == fs::file_type::directory) return false;
  fs::path to = j.folder / "update" / "backup" / u8(path);
  fs::create_directories(to.parent_path(), ec);
  if (!journal_step(j, 'b', path)) return false;
  fs::rename(from, to, ec);
  journal_folders(j, from.parent_path());
  journal_folders(j, to.parent_path());
  return !ec;
}

void journal_folders(Journal& j, const fs::path& folder) {
  // New folders' own entries live in their parents: those must reach the disk too.
  for (fs::path f = folder; !f.empty(); f = f.parent_path()) {
    j.folders.insert(f);
    if (f == j.folder || f == f.parent_path()) break;
  }
}

}  // namespace nx::launcher
