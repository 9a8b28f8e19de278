// Folders chosen in the system picker, delivered on its thread and applied by a frame.
#include "launcher/state.h"

namespace nx::launcher {

void take_picked_folders(State& s) {
  if (s.job.running.load() != 0) return;
  std::string exefs, romfs, output;
  {
    std::lock_guard lock(s.pick_lock);
    exefs.swap(s.picked_exefs);
    romfs.swap(s.picked_romfs);
    output.swap(s.picked_output);
  }
  if (exefs.empty() && romfs.empty() && output.empty()) return;
  s.browse_target = 0;
  if (!output.empty()) apply_output_folder(output);
  if (!exefs.empty()) s.config.exefs = exefs;
  if (!romfs.empty()) s.config.romfs = romfs;
  if (!exefs.empty() || !romfs.empty()) {
    save_config(s.config);
    refresh_input_versions();
  }
}

}  // namespace nx::launcher
