// The start-up decision's pieces: what the command line, the program's name and the
// opt-out switches say about showing the launcher.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nx::launcher {

struct StartDecision {
  bool show = false;         // the launcher is shown
  bool config_mode = false;  // "--config" was given
};

// Set, non-empty and not exactly "0" (read at each call).
bool env_on(const char* name);
// The program runs as the game executable: its file name is "orbel", in any case.
bool is_game_executable(const std::string& exe);
// NX_LAUNCHER_TOUR's frames per step; 0 (no tour) when unset, below 1 or not a number.
std::uint64_t tour_frames();
// args without the program name; exe the program's full path ("" when unknown).
StartDecision decide(const std::vector<std::string>& args, const std::string& exe);
// The command line's own answers, before anything starts: "--help" (or "-h") prints the
// help and gives 0; an argument other than "--play" and "--config" is named on standard
// error and gives 2; -1 otherwise (the start goes on).
int command_line(const std::vector<std::string>& args, const std::string& exe);

}  // namespace nx::launcher
