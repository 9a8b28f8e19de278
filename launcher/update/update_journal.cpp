// The install journal and its roll-back.
#include <set>
#include <system_error>

#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;

bool read_journal(const fs::path& file, std::vector<std::string>& lines, std::string& error) {
  lines.clear();
  std::string all;
  if (plat::read_small_file(str(file), kMaxJournal, all, error) != plat::SmallRead::ok) return false;
  std::size_t start = 0;
  for (std::size_t lf; (lf = all.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::string line = all.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return true;
}

bool undo_in(const fs::path& folder, const std::vector<std::string>& lines, std::size_t steps,
             std::vector<std::string>* not_restored) {
  // A new file is removed only while its backup has not come back yet: after a cut-off
  // roll-back the file at that path may already be the restored old one.
  std::set<std::string> backed_up;
  for (const std::string& line : lines)
    if (line.size() > 2 && line[0] == 'b') backed_up.insert(line.substr(2));
  bool restored = true;
  std::size_t done = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && done < steps; ++it, ++done) {
    const std::string& line = *it;
    if (line.size() <= 2 || (line[0] != 'n' && line[0] != 'b')) continue;
    std::string path = line.substr(2);
    if (!uc_path_safe(path.c_str())) continue;
    std::error_code ec;
    fs::path target = folder / u8(path), backup = folder / "update" / "backup" / u8(path);
    if (line[0] == 'n') {
      if (!backed_up.count(path) || fs::exists(fs::symlink_status(backup, ec)))
        fs::remove(target, ec);
    } else if (fs::exists(fs::symlink_status(backup, ec))) {
      fs::rename(backup, target, ec);
      if (ec) {
        nx::log("update: couldn't put %s back (%s); the update folder stays", path.c_str(),
                ec.message().c_str());
        restored = false;
        if (not_restored) not_restored->push_back(path);
      }
    }
  }
  return restored;
}

bool undo(const std::vector<std::string>& lines) { return undo_in(prog(), lines); }

bool clear_work(const fs::path& folder) {
  // The journal goes last: a process cut off in here leaves it, and the next start
  // finishes the removal from what it says.
  const fs::path work = folder / "update", journal = work / "journal.txt";
  std::error_code ec;
  bool ok = true;
  fs::directory_iterator it(work, ec), end;
  if (ec && ec != std::errc::no_such_file_or_directory) ok = false;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path() == journal) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    if (rec) {
      nx::log("update: couldn't remove %s (%s)", str(it->path()).c_str(), rec.message().c_str());
      ok = false;
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) ok = false;
  if (!ok) return false;
  fs::remove(journal, ec);
  if (!ec) fs::remove(work, ec);
  if (ec) nx::log("update: couldn't remove %s (%s)", str(work).c_str(), ec.message().c_str());
  return !ec;
}

}  // namespace nx::launcher
