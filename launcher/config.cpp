// "launcher.ini": the user's ExeFS and RomFS folders and the RomFS storage mode.
#include <cstdio>

#include "launcher/state.h"
#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
#include "platform/os/file_sync.h"
#include "platform/os/file_temp.h"
#include "platform/os/plat.h"

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

// Far above three paths; a larger file is not ours.
constexpr std::uint64_t kMaxConfig = 1 << 20;

}  // namespace

fs::path config_path() { return fs::path(plat::data_root()) / "launcher.ini"; }

Config load_config() {
  std::string text, error;
  if (plat::read_small_file(str(config_path()), kMaxConfig, text, error) != plat::SmallRead::ok) return {};
  return parse_config(text);
}

bool save_config(const Config& c) {
  for (const std::string* p : {&c.exefs, &c.romfs})
    if (p->find_first_of("\r\n") != std::string::npos) {
      // Written as it is, the rest of the path would read back as lines of its own.
      if (State* s = g.load(std::memory_order_acquire))
        s->notice = "Couldn't save launcher.ini: a folder path holds a line break.";
      return false;
    }
  const std::string folder = plat::data_root();
  plat::make_dirs(folder);
  const std::string text = "exefs=" + c.exefs + "\r\nromfs=" + c.romfs + "\r\nromfs_copy=" +
                           std::to_string(c.romfs_copy) + "\r\n";
  std::string tmp;
  std::FILE* f = plat::create_unique_file(folder, "launcher.ini.tmp.", tmp);
  if (!f) return false;
  return plat::replace_file(f, tmp, text, str(config_path()));
}

}  // namespace nx::launcher
