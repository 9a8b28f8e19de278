// Play after the user switched the output folder: the launcher starts on a data folder
// that is not set up, so it opens on Game files; its folder browser goes to the home
// folder, into the only folder there (set up) and uses it; then Play (Plus).
#pragma once
#include <cstdint>
#include <string>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace nx::test {

// The set-up folder the switch goes to, in `home`.
inline std::string ready_folder_in(const std::string& home) {
  const std::string folder = home + "/ready";
  write_game_data(folder);
  write_file(folder + "/pc-settings.ini", "width=640\nheight=360\n");
  return folder;
}

// NX_TEST_PAD for the switch and Play. Rows of Game files: Output folder first; of the
// browser: "Use this folder", "Up one folder", "Home folder", then the folders. Presses
// last two frames and are well apart, as in the browser's own test.
inline std::string switch_output_and_play_pad() {
  std::string pad;
  std::uint64_t frame = 40;
  auto press = [&](const char* button, int times = 1) {
    for (int i = 0; i < times; ++i, frame += 12) pad += std::to_string(frame) + ":" + button + ":2;";
  };
  press("right");
  press("south");  // the output folder's browser
  press("down", 2);
  press("south");  // the home folder
  press("down", 3);
  press("south");  // its only folder
  press("south");  // use it
  press("start");  // Play
  return pad;
}

}  // namespace nx::test
