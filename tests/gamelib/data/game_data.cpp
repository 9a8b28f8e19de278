#include "tests/gamelib/data/game_data.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/os/library.h"
#include "platform/os/plat.h"
#include "tests/gamelib/data/scene_full_shaders.h"
#include "tests/gamelib/data/scene_trace_shaders.h"
#include "tests/gamelib/data/scene_shaders.h"
#include "tests/gamelib/lib/play_course.h"

namespace nx::test {
namespace fs = std::filesystem;

std::string game_lib_build_path() { return NX_GAMELIB_BUILD_PATH; }

void write_module_images(const std::string& lib_path, const std::string& dir) {
  std::string error;
  plat::Library lib = plat::open_library(lib_path, error);
  if (!lib) throw std::runtime_error("cannot load " + lib_path + ": " + error);
  using ImageFn = const unsigned char* (*)(const char*, unsigned long long*);
  auto image = reinterpret_cast<ImageFn>(plat::library_symbol(lib, "nx_gamelib_image"));
  if (!image) throw std::runtime_error(lib_path + " has no nx_gamelib_image");
  fs::create_directories(dir + "/analysis");
  for (const char* name : {"main", "sdk"}) {
    unsigned long long size = 0;
    const unsigned char* bytes = image(name, &size);
    std::string path = dir + "/analysis/" + name + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes, 1, size, f) != size) throw std::runtime_error("cannot write " + path);
    std::fclose(f);
  }
  plat::close_library(lib);
}

namespace {

void write_rom_file(const std::string& dir, const std::string& name, const char* content) {
  fs::path path = fs::path(dir) / name;
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  size_t n = std::strlen(content);
  bool ok = f && std::fwrite(content, 1, n, f) == n;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_game_data(const std::string& dir, const std::string& lib_path) {
  fs::create_directories(dir + "/game");
  fs::copy_file(lib_path, dir + "/game/orbel_game.so", fs::copy_options::overwrite_existing);
  write_module_images(lib_path, dir);
  write_scene_spirv(dir);
  write_scene_full_spirv(dir);
  write_scene_trace_spirv(dir);

  write_rom_file(dir, kDemoTextFile, kDemoText);
  // The course's stage files and music streams: only their names matter.
  for (const char* file : guest::course::kFiles) write_rom_file(dir, std::string("extract/romfs/") + file, file);
  write_ready_marks(dir);
}

void write_ready_marks(const std::string& dir) {
  // A catalog of no programs: the game checks it and compiles on first use, as without one.
  static const char kEmptyCatalog[16] = {'Q', 'A', 'R', 'S', 'H', 'D', '0', '1'};
  fs::create_directories(dir + "/spirv");
  FILE* f = std::fopen((dir + "/shader_programs.bin").c_str(), "wb");
  bool ok = f && std::fwrite(kEmptyCatalog, 1, sizeof kEmptyCatalog, f) == sizeof kEmptyCatalog;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + dir + "/shader_programs.bin");
  if (!fs::exists(dir + "/spirv/results.tsv")) write_rom_file(dir, "spirv/results.tsv", "key\tresources\n");
  fs::create_directories(dir + "/extract/romfs/Shader");
}

}  // namespace nx::test
