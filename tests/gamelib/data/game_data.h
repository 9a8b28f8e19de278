// Test fixture: a data folder holding the synthetic game library and its module
// images, as the setup step would leave it.
#pragma once
#include <string>

namespace nx::test {

// The synthetic library as built.
std::string game_lib_build_path();

// Writes the module images of the library at lib_path into "<dir>/analysis".
void write_module_images(const std::string& lib_path, const std::string& dir);

// The demo's text file in the extracted game content (the ROM mount's folder), as
// the guest reads it through "rom:/demo/greeting.txt".
inline constexpr char kDemoTextFile[] = "extract/romfs/demo/greeting.txt";
inline constexpr char kDemoText[] = "Greetings from the demo's ROM content.";

// Fills dir with "game/orbel_game.so" (a copy of lib_path), "analysis/main.bin",
// "analysis/sdk.bin", the demo's text file, the course's content files, the SPIR-V of
// the scene's stages and the marks of a finished setup (below): a folder the game
// executable accepts.
void write_game_data(const std::string& dir, const std::string& lib_path = game_lib_build_path());

// The rest of what a finished setup leaves, which the synthetic game does not use: an
// empty shader program catalog, the translator's resource table (header only, unless one
// is there) and the extracted RomFS's "Shader" folder.
void write_ready_marks(const std::string& dir);

}  // namespace nx::test
