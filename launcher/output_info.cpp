// Inspection of a setup output folder. Every test follows links; an error counts as absent.
#include "launcher/output_info.h"

#include "launcher/game_files.h"

#include <mutex>
#include <set>
#include <system_error>

#include "platform/os/file_read.h"
#include "runtime/log.h"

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

// The build record holds a few short lines.
constexpr std::uint64_t kBuildRecordMax = 64 * 1024;

// The rest of the first line of the build record that begins with "version ". A record
// that is no regular file or too large is said once in the log and gives none.
std::string recorded_version(const fs::path& record) {
  std::string text, error;
  const plat::SmallRead read = plat::read_small_file(record.string(), kBuildRecordMax, text, error);
  if (read == plat::SmallRead::refused) {
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> hold(lock);
    if (said.insert(record.string() + '\n' + error).second)
      log("launcher: %s not read (%s)", record.string().c_str(), error.c_str());
  }
  if (read != plat::SmallRead::ok) return {};
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (text.compare(from, 8, "version ") == 0) {
      std::string v = text.substr(from + 8, end - from - 8);
      if (!v.empty() && v.back() == '\r') v.pop_back();
      return v;
    }
    from = end + 1;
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
