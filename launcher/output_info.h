// What a setup output folder holds: which setup steps are done and the game version it
// was built from.
#pragma once
#include <filesystem>
#include <span>
#include <string>

#include "game/known_builds.h"

namespace nx::launcher {

struct OutputInfo {
  bool ready = false;       // all four steps below are done
  bool game_code = false;   // the game code library is present
  bool analysis = false;    // both module images are present
  bool shaders = false;     // the shader catalog and the translated-shader index are present
  bool game_files = false;  // the extracted RomFS has its "Shader" folder
  std::string version;      // the game version the folder was built from; may be empty
  std::string message;      // empty when ready; else the first missing step in words
};

// Inspects root. lib_name is the game library's file name in root's "game" folder;
// lib_path a further place the library may be. Either may be empty. The version comes
// from the build record, else from main.bin's size among main_sizes, else from the
// extracted RomFS. Never fails.
OutputInfo inspect_output_dir(const std::filesystem::path& root, const std::string& lib_name,
                              const std::string& lib_path,
                              std::span<const game::MainImageSize> main_sizes = game::kMainImageSizes);

}  // namespace nx::launcher
