// The updater's state record and the folders it owns.
#include "launcher/update/updates.h"

#include "runtime/gamelib.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;

Updater g;

bool updates_busy() {
  std::lock_guard lock(g.mu);
  return g.st == St::checking || g.st == St::downloading || g.st == St::restarting;
}

void set(St st, const std::string& message) {
  std::lock_guard lock(g.mu);
  g.st = st;
  g.message = message;
  nx::log("update: %s", message.empty() ? "state changed" : message.c_str());
}

fs::path u8(const std::string& text) { return fs::path(text); }  // paths are UTF-8 bytes here
std::string str(const fs::path& path) { return path.string(); }

fs::path prog() { return u8(nx::program_dir()); }
fs::path work() { return prog() / "update"; }
fs::path journal_path() { return work() / "journal.txt"; }

}  // namespace nx::launcher
