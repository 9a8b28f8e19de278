// The launcher's state and the steps that bring it in line with the disk.
#include "launcher/state.h"

#include "launcher/update/updates.h"
#include "platform/os/plat.h"
#include "platform/os/settings/pc_settings.h"
#include "runtime/log.h"

namespace nx::launcher {

// Release order here pairs with an acquire load elsewhere: a thread that reads a non-null g also
// sees the fully built State.
std::atomic<State*> g{nullptr};

State& state() {
  static State s;
  g.store(&s, std::memory_order_release);
  return s;
}

void refresh_status() {
  State& s = state();
  // The status comes first, then the mods list, then the ExeFS/RomFS inspection and their pairing.
  s.status = check_status(s.kit);
  s.mods = list_mods();
  refresh_input_versions();
}

void refresh_input_versions() {
  State& s = state();
  s.exefs_info = inspect_exefs(u8(s.config.exefs));
  s.romfs_info = inspect_romfs(u8(s.config.romfs));
  s.pair = evaluate_pair(s.exefs_info, s.romfs_info);
}

void start_setup() {
  State& s = state();
  // Without a script nothing is saved and no job starts; only the notice changes.
  if (s.kit.script.empty()) {
    s.notice = "This build of Tessarine has no game-build folder, so it can't set the game up.";
    return;
  }
  // The config is saved before the job starts, so launcher.ini names the folders the job runs on.
  save_config(s.config);
  // A non-zero romfs_copy passes "copy", and 0 passes "link".
  const char* mode = s.config.romfs_copy != 0 ? "copy" : "link";
  s.job.start({s.kit.python, "-u", s.kit.script, "setup", "--exefs", s.config.exefs, "--romfs", s.config.romfs,
               "--data-root", plat::data_root(), "--romfs-mode", mode});
  log("launcher: setup started (ExeFS %s, RomFS %s, %s)", s.config.exefs.c_str(), s.config.romfs.c_str(), mode);
}

void apply_output_folder(const std::string& path) {
  State& s = state();
  // If the folder is refused, only the notice changes; config, status and job stay as they were.
  if (!plat::set_data_root(path)) {
    s.notice = "Couldn't use output folder: " + path;
    return;
  }
  plat::reload_pc_settings();
  const Config c = load_config();
  // A new folder whose launcher.ini is missing, or names neither path, leaves the current folder
  // choices in place.
  if (!c.exefs.empty() || !c.romfs.empty()) s.config = c;
  // A positive (failed) exit code from a job run against the previous folder is reset to -1 before
  // the status is checked again.
  if (s.job.exit_code.load() > 0) s.job.exit_code.store(-1);
  refresh_status();
  const std::string root = plat::data_root();
  // The notice shows data_root() as it now stands. For example, code 0 with version "1.2" gives
  // "Output folder ready (1.2) - no recompilation needed.".
  if (s.status.code != 0) s.notice = "Output folder set: " + root;
  else
    s.notice = "Output folder ready" + (s.status.version.empty() ? std::string() : " (" + s.status.version + ")") +
               " - no recompilation needed.";
  log("launcher: output folder %s (ready=%s, version=%s)", root.c_str(), s.status.code == 0 ? "yes" : "no",
      s.status.version.empty() ? "unknown" : s.status.version.c_str());
}

}  // namespace nx::launcher
