// The updater's state record and the folders it owns.
#include "launcher/update/updates.h"

#include "runtime/gamelib.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;

namespace update {
Updater g;
}  // namespace update

bool updates_busy() {
  std::lock_guard lock(update::g.mu);
  return update::g.st == St::checking || update::g.st == St::downloading || update::g.st == St::restarting;
}

void set(St st, const std::string& message) {
  std::lock_guard lock(update::g.mu);
  update::g.st = st;
  update::g.message = message;
  nx::log("update: %s", message.empty() ? "state changed" : message.c_str());
}

fs::path u8(const std::string& text) { return fs::path(text); }  // paths are UTF-8 bytes here
std::string str(const fs::path& path) { return path.string(); }

fs::path prog() { return u8(nx::program_dir()); }
fs::path work() { return prog() / "update"; }
fs::path journal_path() { return work() / "journal.txt"; }

}  // namespace nx::launcher
