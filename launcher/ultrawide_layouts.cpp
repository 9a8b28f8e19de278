// Ultrawide layout preparation: with an ultrawide aspect, the kit's preparation tool
// runs to completion before the game starts; without it, or when it fails, the game
// cannot start.
#include <filesystem>
#include <system_error>

#include "launcher/job.h"
#include "launcher/kit.h"
#include "launcher/launcher.h"
#include "launcher/update/updates.h"
#include "platform/os/message_box.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTitle = "Tessarine - Ultrawide setup";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

void prepare_ultrawide_layouts() {
  const std::string aspect = plat::env("NX_ASPECT_PROFILE").value_or("");
  if (aspect != "21:9" && aspect != "32:9") return;
  const Kit kit = find_kit();
  fs::path tool;
  // Without a script there is no kit folder: a tool in the current folder is not ours.
  if (!kit.script.empty()) {
    const fs::path folder = u8(kit.script).parent_path();
    tool = folder / "tools" / "orbel_uw_prepare.py";
    if (!is_file(tool)) tool = folder / "orbel_uw_prepare.py";
  }
  if (kit.python.empty() || tool.empty() || !is_file(tool)) {
    log("ultrawide: missing layout preparation tools");
    plat::message_box(kTitle, "Ultrawide setup tools are missing. Repair or reinstall the game-build kit.");
    plat::exit_process(1);
  }
  int code;
  {
    Job job;
    job.start({kit.python, "-u", str(tool), "--data-root", plat::data_root()});
    while (job.running.load()) plat::sleep_ns(50'000'000);
    code = job.exit_code.load();
  }
  if (code == 0) return;
  log("ultrawide: layout preparation failed (%d)", code);
  plat::message_box(kTitle, "Could not prepare ultrawide layouts from your game files. See data/nx.log for details.");
  plat::exit_process(1);
}

}  // namespace nx::launcher
