// Inspection of a setup output folder. Every test follows links; an error counts as absent.
#include "launcher/output_info.h"

#include "launcher/game_files.h"

#include <fstream>
#include <system_error>

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The rest of the first line of the build record that begins with "version ".
std::string recorded_version(const fs::path& record) {
  std::ifstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("version ", 0) != 0) continue;
    std::string v = line.substr(8);
    if (!v.empty() && v.back() == '\r') v.pop_back();
    return v;
  }
  return {};
}

}  // namespace

OutputInfo inspect_output_dir(const fs::path& root, const std::string& lib_name, const std::string& lib_path,
                              std::span<const game::MainImageSize> main_sizes) {
  OutputInfo info;
  if (root.empty() || !is_folder(root)) {
    info.message = "The game files aren't set up yet.";
    return info;
  }
  info.game_code = (!lib_name.empty() && is_file(root / "game" / lib_name)) || (!lib_path.empty() && is_file(lib_path));
  info.analysis = is_file(root / "analysis" / "main.bin") && is_file(root / "analysis" / "sdk.bin");
  info.shaders = is_file(root / "shader_programs.bin") && is_file(root / "spirv" / "results.tsv");
  info.game_files = is_folder(root / "extract" / "romfs" / "Shader");
  info.version = recorded_version(root / "game" / "build-id.txt");
  if (info.version.empty()) {
    std::error_code ec;
    const fs::path main = root / "analysis" / "main.bin";
    if (is_file(main)) {
      const std::uintmax_t size = fs::file_size(main, ec);
      if (!ec)
        for (const game::MainImageSize& known : main_sizes)
          if (known.size != 0 && known.size == size) {
            info.version = known.version;
            break;
          }
    }
  }
  if (info.version.empty() && info.game_files) {
    RomfsInfo romfs = inspect_romfs(root / "extract" / "romfs");
    if (romfs.valid) info.version = romfs.version;
  }

  if (!info.game_code) info.message = "The game code isn't built yet.";
  else if (!info.analysis) info.message = "The game's executable isn't read yet.";
  else if (!info.shaders) info.message = "The shaders aren't translated yet.";
  else if (!info.game_files) info.message = "The game's files aren't set up yet.";
  else info.ready = true;
  return info;
}

}  // namespace nx::launcher
