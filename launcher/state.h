// The launcher's one state record, its saved choices ("launcher.ini"), the mods list
// and the steps that keep them in line with the disk. Everything here runs on the
// launcher's thread, but the job's worker and the pickers' threads (see the fields).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/game_files.h"
#include "launcher/job.h"
#include "launcher/kit.h"
#include "launcher/output_info.h"
#include "launcher/status.h"

namespace nx::launcher {

struct Config {
  std::string exefs;  // the user's ExeFS folder (UTF-8)
  std::string romfs;  // the user's RomFS folder
  std::int32_t romfs_copy = 1;  // 1: the setup copies the RomFS; 0: it uses it in place
};

struct Mod {
  std::string name;  // the folder's name without the disabling "-"
  bool enabled = true;
};

struct State {
  Kit kit;
  Config config;
  Status status;
  std::vector<Mod> mods;
  std::atomic<std::int32_t> page{0};
  std::atomic<bool> play_requested{false};
  std::atomic<bool> quit_requested{false};
  bool config_mode = false;
  Job job;
  std::mutex pick_lock;  // guards the picked_* strings
  std::string picked_exefs;
  std::string picked_romfs;
  std::string picked_output;
  ExefsInfo exefs_info;
  RomfsInfo romfs_info;
  PairInfo pair;
  std::uint64_t shown_ns = 0;
  std::string notice;
  bool demo_job = false;
  bool focus_nav = true;
  std::int32_t hold_frames = 0;
  bool nav_focused = true;
  std::uint64_t prev_pad = 0;
  std::int32_t browse_target = 0;
  std::string browse_path;
  std::vector<std::string> browse_entries;
  bool browse_more = false;  // the folder holds more folders than browse_entries lists
  std::string browse_listed;
  std::string browse_inspected;
  ExefsInfo browse_exefs;
  RomfsInfo browse_romfs;
  OutputInfo browse_output;
};

// The state, once built; null before.
extern std::atomic<State*> g;
// Builds the state on first use (publishing g) and returns it.
State& state();

inline constexpr const char* kPageNames[6] = {"Play", "Game files", "Settings", "Mods", "Updates", "Quit"};

std::filesystem::path config_path();
// Reads "launcher.ini"; defaults when it is missing or unreadable.
Config load_config();
// The same from the file's text.
Config parse_config(const std::string& text);
// Replaces "launcher.ini" whole. A path holding a line break is refused (it would
// write lines of its own), with a notice in the state; false when nothing was written.
bool save_config(const Config& config);

void refresh_status();
void refresh_input_versions();

std::vector<Mod> list_mods();
// Renames the mod's folder to and from its "-" form; only on success m.enabled = on.
bool switch_mod(Mod& m, bool on);

// Saves the config and starts the setup job with the kit and the chosen folders.
void start_setup();
// Makes path the data folder and brings the state in line with it.
void apply_output_folder(const std::string& path);
// Applies what the system folder picker delivered (closing the built-in browser). The
// picks wait while a setup job runs: the job works on the folders it started with.
void take_picked_folders(State& s);

}  // namespace nx::launcher
