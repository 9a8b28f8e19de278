// Switches the launcher to another output folder and prints what the state became; run
// from a copy in a test's folder, since the switch writes its pointer file beside the
// program.  launcher_state_driver <exefs> <romfs> <output folder>
#include <cstdio>

#include "launcher/state.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  nx::launcher::State& s = nx::launcher::state();
  s.config = {argv[1], argv[2], 0};
  nx::launcher::apply_output_folder(argv[3]);
  std::printf("notice=%s\nexefs=%s\nromfs=%s\nromfs_copy=%d\nstatus=%d\n", s.notice.c_str(), s.config.exefs.c_str(),
              s.config.romfs.c_str(), s.config.romfs_copy, s.status.code);
  return 0;
}
