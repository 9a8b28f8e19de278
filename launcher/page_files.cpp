// The Game files page: the output, ExeFS and RomFS folders, the detected version, the
// RomFS storage mode and the setup; and the built-in folder browser in its place.
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/browse_list.h"
#include "launcher/screen.h"
#include "launcher/state.h"
#include "launcher/update/updates.h"
#include "overlay/option_rows.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "runtime/log.h"

namespace nx::launcher {

namespace fs = std::filesystem;
namespace rows = overlay::rows;

namespace {

// No real path is this, so the next frame lists and inspects afresh.
const std::string kStale(1, '\x01');

std::string home() { return plat::env("HOME").value_or(""); }

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(u8(path), ec);
}

const char* target_name(int target) { return target == 1 ? "ExeFS" : target == 2 ? "RomFS" : "Output"; }

void go_to(State& s, std::string path) {
  s.browse_path = std::move(path);
  focus_page_rows();
}

void browse_refresh(State& s) {
  if (s.browse_listed != s.browse_path) {
    s.browse_listed = s.browse_path;
    s.browse_more = false;
    s.browse_entries = s.browse_path.empty() ? drive_roots() : list_folders(s.browse_path, &s.browse_more);
    if (s.browse_more)
      log("launcher: %s holds more than %zu folders; the list shows %zu of them", s.browse_path.c_str(),
          kMaxBrowseEntries, kMaxBrowseEntries);
  }
  if (s.browse_inspected != s.browse_path) {
    s.browse_inspected = s.browse_path;
    const bool none = s.browse_path.empty();
    if (s.browse_target == 1) s.browse_exefs = none ? ExefsInfo{} : inspect_exefs(u8(s.browse_path));
    else if (s.browse_target == 2) s.browse_romfs = none ? RomfsInfo{} : inspect_romfs(u8(s.browse_path));
    else s.browse_output = none ? OutputInfo{} : inspect_output_dir(u8(s.browse_path), "orbel_game.so", "");
  }
}

void browser(State& s) {
  browse_refresh(s);
  const int target = s.browse_target;
  const std::string path = s.browse_path;
  rows::begin("##browse", ImGui::GetContentRegionAvail().y);
  rows::section(lt(target == 1   ? LauncherText::ChooseExefsFolder
                   : target == 2 ? LauncherText::ChooseRomfsFolder
                                 : LauncherText::ChooseOutputFolder));
  const bool valid = target == 1   ? folder_has(path, "main") && folder_has(path, "sdk")
                     : target == 2 ? folder_has(path, "Shader")
                                   : is_folder(path);
  std::string desc;
  if (valid && target == 1) {
    desc = "Use this ExeFS folder.\nDetected: " + s.browse_exefs.message;
    if (!s.browse_exefs.build_id.empty()) desc += "\nBuild ID: " + s.browse_exefs.build_id.substr(0, 16);
  } else if (valid && target == 2) {
    desc = "Use this RomFS folder.\nDetected: " + s.browse_romfs.message;
  } else if (valid && s.browse_output.ready) {
    desc = "Use this output folder.\nAll compiled game files are already present" +
           (s.browse_output.version.empty() ? std::string() : " (" + s.browse_output.version + ")") +
           " - no recompilation needed.";
  } else if (valid) {
    desc = "Use this output folder.\nCompiled files (game code, shaders, extracted RomFS, saves and settings) will be "
           "saved here.";
  } else {
    desc = target == 1   ? "Not an ExeFS folder: it has no main and sdk."
           : target == 2 ? "Not a RomFS folder: it has no Shader folder."
                         : "Choose an existing folder (or open a drive first).";
  }
  if (!path.empty()) desc += "\n\n" + path;
  const std::string shown = path.empty() ? "This PC" : fit_path(path, lt(LauncherText::UseThisFolder));
  if (!valid) rows::disable_next();
  bool close = false;
  if (rows::action(lt(LauncherText::UseThisFolder), shown.c_str(), desc.c_str(), true, valid)) {
    if (target == 3) {
      apply_output_folder(path);
    } else {
      (target == 1 ? s.config.exefs : s.config.romfs) = path;
      save_config(s.config);
      refresh_input_versions();
      log("launcher: %s folder %s (%s)", target_name(target), path.c_str(),
          (target == 1 ? s.exefs_info.message : s.romfs_info.message).c_str());
    }
    close = true;
  }
  std::string next = path;
  bool moved = false;
  if (!path.empty() && rows::action(lt(LauncherText::UpOneFolder), "", "The folder above this one.", true, false)) {
    const fs::path p = u8(path), parent = p.parent_path();
    next = parent.empty() || parent == p ? std::string() : str(parent);
    moved = true;
  }
  if (rows::action(lt(LauncherText::HomeFolder), "", "Your home folder.", true, false)) {
    next = home();
    moved = true;
  }
  rows::section(lt(path.empty() ? LauncherText::Drives : LauncherText::FoldersHere));
  if (s.browse_entries.empty()) {
    rows::action("(no folders here)", "", "This folder has no folders in it.", false, false);
  } else {
    for (std::size_t i = 0; i < s.browse_entries.size(); ++i) {
      ImGui::PushID(int(i));
      const std::string& entry = s.browse_entries[i];
      if (rows::action(entry.c_str(), "", "Open this folder.", false, false)) {
        next = path.empty() ? entry : str(u8(path) / u8(entry));
        moved = true;
      }
      ImGui::PopID();
    }
    static_assert(kMaxBrowseEntries == 2000, "the note below names the count");
    if (s.browse_more)
      rows::action("Only 2,000 folders are listed", "",
                   "This folder holds more than 2,000 folders; the list shows 2,000 of them. The system's folder "
                   "picker below shows them all.",
                   false, false);
  }
  rows::section(lt(LauncherText::OtherWays));
  if (rows::action(lt(LauncherText::SystemPicker), "", "Choose the folder in the system's own window (a mouse helps).",
                   true, false)) {
    const char* title = target == 1   ? "Your ExeFS folder (main, sdk)"
                        : target == 2 ? "Your RomFS folder"
                                      : "Choose the output data folder";
    plat::pick_folder(title, path, [target](std::string picked) { picked_folder(target, std::move(picked)); });
  }
  const std::string fallback = plat::default_data_root();
  if (target == 3 && plat::data_root() != fallback &&
      rows::action(lt(LauncherText::UseDefaultFolder), "", ("Switch back to the default folder:\n" + fallback).c_str(),
                   true, false)) {
    apply_output_folder(fallback);
    close = true;
  }
  if (rows::action(lt(LauncherText::Cancel), "", "Back, without changing the folder (B).", true, false)) close = true;
  rows::end();
  if (close) {
    s.browse_target = 0;
    focus_page_rows();
  } else if (moved) {
    go_to(s, next);
  }
}

void files_list(State& s) {
  const std::string root = plat::data_root();
  const bool ready = s.status.code == 0;
  const Config& c = s.config;
  rows::begin("##files", ImGui::GetContentRegionAvail().y);
  rows::section(lt(LauncherText::YourGameFiles));

  std::string desc =
      "Where Tessarine places everything compiled from ExeFS and RomFS (game code, shaders, extracted files), plus your "
      "saves and settings.\nIf you select an output folder that already contains everything needed, you won't have "
      "to recompile.";
  if (ready) desc += "\n\nStatus: Ready to play" + (s.status.version.empty() ? "" : " (Orbel " + s.status.version + ")");
  else desc += "\n\nStatus: " + s.status.message;
  desc += "\nNow: " + root;
  const char* output_label = lt(LauncherText::OutputFolder);
  if (rows::action(output_label, fit_path(root, output_label).c_str(), desc.c_str(), true, ready)) browse_open(3);

  const char* exefs_label = lt(LauncherText::ExefsFolder);
  desc = "The ExeFS folder of your own copy of the game (versions 1.0.0 and 1.2.1 supported). It holds main and sdk.";
  if (!c.exefs.empty()) {
    desc += "\n\nVersion: " + s.exefs_info.message;
    if (!s.exefs_info.build_id.empty()) desc += "\nBuild ID: " + s.exefs_info.build_id.substr(0, 16);
    desc += "\nNow: " + c.exefs;
  }
  const std::string exefs_value = c.exefs.empty() ? lt(LauncherText::Choose) : fit_path(c.exefs, exefs_label);
  if (rows::action(exefs_label, exefs_value.c_str(), desc.c_str(), true, false)) browse_open(1);

  const char* romfs_label = lt(LauncherText::RomfsFolder);
  desc = "The RomFS folder of your own copy of the game.";
  if (!c.romfs.empty()) desc += "\n\nVersion: " + s.romfs_info.message + "\nNow: " + c.romfs;
  const std::string romfs_value = c.romfs.empty() ? lt(LauncherText::Choose) : fit_path(c.romfs, romfs_label);
  if (rows::action(romfs_label, romfs_value.c_str(), desc.c_str(), true, false)) browse_open(2);

  const bool input = !c.exefs.empty() || !c.romfs.empty();
  std::string value = s.pair.label;
  const std::string version = s.status.version;
  if (input && ready) {
    desc = s.pair.message + "\n\nOutput folder status: Ready" + (version.empty() ? "" : " (" + version + ")") +
           " - no recompilation needed unless you rebuild from new files.";
  } else if (ready) {
    value = version.empty() ? "Ready" : version + " (Ready)";
    desc = "The selected output folder already contains all compiled game files" +
           (version.empty() ? std::string() : " (" + version + ")") +
           ". No recompilation is needed - you can play immediately.";
  } else {
    desc = s.pair.message;
  }
  rows::action(lt(LauncherText::GameVersion), value.c_str(), desc.c_str(), true,
               s.pair.status == 1 || (!input && ready));

  ImGui::PushID("romfs-storage-mode");
  const char* modes[2] = {lt(LauncherText::UseInPlace), lt(LauncherText::CopyIt)};
  int mode = s.config.romfs_copy != 0 ? 1 : 0;
  if (rows::choice(romfs_label, &mode, modes, 2, 1,
                   "Copy it: Tessarine keeps its own copy (about 3.6 GB), so it keeps working if you move or delete "
                   "yours. Use it in place: no copy, but Tessarine needs your RomFS folder where it is.",
                   true))
    s.config.romfs_copy = mode;
  ImGui::PopID();

  rows::section(lt(LauncherText::SetUp));
  if (ready && rows::action(lt(LauncherText::Play), lt(LauncherText::Start),
                            "Everything required is already present in the selected output folder. Start the game "
                            "without recompiling.",
                            true, true))
    s.play_requested.store(true);
  const bool compatible = s.pair.status == 1;
  if (compatible) {
    desc = "Builds the game code and translates shaders for Orbel " + s.exefs_info.version +
           " into the selected output folder. Steps that are already done are skipped.";
  } else {
    desc = s.pair.message;
    if (ready) desc += "\n\nYour selected output folder is already ready to play without recompiling.";
    rows::disable_next();
  }
  if (rows::action(lt(ready ? LauncherText::SetUpAgain : LauncherText::SetUpGameFiles), "", desc.c_str(), true,
                   !ready && compatible))
    start_setup();
  if (rows::action(lt(LauncherText::OpenOutputFolder), "",
                   ("Open the active output folder in your file manager:\n" + root).c_str(), true, false))
    plat::open_folder(root);
  rows::end();
}

}  // namespace

void picked_folder(int target, std::string path) {
  State* s = g.load(std::memory_order_acquire);
  if (!s) return;
  std::lock_guard lock(s->pick_lock);
  (target == 2 ? s->picked_romfs : target == 1 ? s->picked_exefs : s->picked_output) = std::move(path);
}

bool folder_has(const std::string& folder, const char* name) {
  if (folder.empty()) return false;
  std::error_code ec;
  return fs::exists(u8(folder) / u8(name), ec);
}

void browse_open(int target) {
  State& s = *g.load(std::memory_order_acquire);
  const std::string start = target == 1 ? s.config.exefs : target == 2 ? s.config.romfs : plat::data_root();
  std::string folder;
  if (is_folder(start)) {
    // The current choice is then one of the listed entries.
    fs::path p = u8(start);
    if (!p.has_filename()) p = p.parent_path();  // a trailing "/"
    folder = str(p.parent_path());
  } else {
    folder = home();
  }
  s.browse_target = target;
  s.browse_path = folder;
  s.browse_listed = kStale;
  s.browse_inspected = kStale;
  focus_page_rows();
  log("launcher: folder browser for the %s, from %s", target_name(target), folder.c_str());
}

std::string fit_path(const std::string& path, const char* label) {
  std::string s = path;
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string upper = label ? label : "";
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const ImGuiStyle& style = ImGui::GetStyle();
  const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(upper.c_str()).x -
                     4 * style.FramePadding.x - 3 * ImGui::GetFontSize();
  return fit_text(s, [&](const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x <= room; });
}

void page_files() {
  State& s = *g.load(std::memory_order_acquire);
  if (s.browse_target != 0) browser(s);
  else files_list(s);
}

}  // namespace nx::launcher
