// Writing the install journal: every line reaches the disk before its step runs, so a
// cut-off install is always rolled back from what the journal says.
#include <cerrno>
#include <system_error>

#include "launcher/update/update_install.h"
#include "launcher/update/updates.h"
#include "platform/os/file_sync.h"
#include "platform/os/plat.h"

namespace nx::launcher {

namespace fs = std::filesystem;

namespace {

// Keeps the error number of a failed write for the message.
bool noted(Journal& j, bool ok) {
  if (!ok) j.error = errno ? errno : EIO;
  return ok;
}

}  // namespace

bool journal_open(Journal& j) {
  j.lines.clear();
  j.folders.clear();
  j.error = 0;
  fs::path work = j.folder / "update";
  errno = 0;
  j.file = plat::fopen_utf8(str(work / "journal.txt"), "w");
  if (!noted(j, j.file != nullptr)) return false;
  // The journal itself must survive a power loss, or its steps would go unrecorded.
  return noted(j, plat::sync_file(j.file) && plat::sync_folder(str(work)));
}

bool journal_step(Journal& j, char letter, const std::string& path) {
  std::string line = std::string(1, letter) + " " + path;
  j.lines.push_back(line);
  if (!j.file) return false;
  line += '\n';
  errno = 0;
  return noted(j, std::fputs(line.c_str(), j.file) >= 0 && plat::sync_file(j.file));
}

bool journal_done(Journal& j) {
  bool ok = j.file != nullptr;
  errno = 0;
  for (const fs::path& folder : j.folders) ok = noted(j, plat::sync_folder(str(folder))) && ok;
  ok = ok && noted(j, std::fputs("done\n", j.file) >= 0 && plat::sync_file(j.file));
  journal_close(j);
  return ok;
}

void journal_close(Journal& j) {
  if (j.file) std::fclose(j.file);
  j.file = nullptr;
}

bool move_aside(Journal& j, const std::string& path, std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  fs::path from = j.folder / u8(path);
  std::error_code ec;
  fs::file_status s = fs::symlink_status(from, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && s.type() == fs::file_type::not_found))
    return true;
  if (ec) return refuse(reason(ec.value()));
  // Only a file is ours to move: a folder here may hold what no list names.
  if (s.type() == fs::file_type::directory) return refuse("a folder stands there");
  fs::path to = j.folder / "update" / "backup" / u8(path);
  fs::create_directories(to.parent_path(), ec);
  if (ec) return refuse(reason(ec.value()));
  if (!journal_step(j, 'b', path)) return refuse("couldn't write the journal: " + reason(j.error));
  fs::rename(from, to, ec);
  journal_folders(j, from.parent_path());
  journal_folders(j, to.parent_path());
  if (ec) return refuse(reason(ec.value()));
  return true;
}

void journal_folders(Journal& j, const fs::path& folder) {
  // New folders' own entries live in their parents: those must reach the disk too.
  for (fs::path f = folder; !f.empty(); f = f.parent_path()) {
    j.folders.insert(f);
    if (f == j.folder || f == f.parent_path()) break;
  }
}

}  // namespace nx::launcher
