#include "launcher/kit.h"

#include <filesystem>
#include <system_error>

#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/gamelib.h"

namespace nx::launcher {
namespace fs = std::filesystem;

Kit find_kit() {
  Kit kit;
  const fs::path folder = fs::path(program_dir()) / "game-build";
  std::error_code ec;
  if (fs::is_regular_file(folder / "setup_game.py", ec)) {
    kit.script = str(folder / "setup_game.py");
    // The kit's own interpreter is trusted only by a full path; whether it is there
    // shows when the job starts.
    const fs::path python = folder / "python" / "python3";
    kit.python = python.is_absolute() ? str(python) : "python3";
    std::string text, error;
    if (plat::read_small_file(str(folder / "kit-id.txt"), 1 << 20, text, error) == plat::SmallRead::ok) {
      kit.kit_id = text.substr(0, text.find('\n'));
      if (!kit.kit_id.empty() && kit.kit_id.back() == '\r') kit.kit_id.pop_back();
    }
  }
  if (std::string s = plat::env("NX_SETUP_SCRIPT").value_or(""); !s.empty()) kit.script = s;
  if (std::string p = plat::env("NX_SETUP_PYTHON").value_or(""); !p.empty()) kit.python = p;
  if (!kit.script.empty() && kit.python.empty()) kit.python = "python";
  return kit;
}

}  // namespace nx::launcher
