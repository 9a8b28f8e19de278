#include "launcher/status.h"

#include <filesystem>
#include <system_error>

#include "launcher/output_info.h"
#include "launcher/update/updates.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "runtime/gamelib.h"

namespace nx::launcher {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLibName = "orbel_game.so";

// The rest of the build record's first line that begins with "kit "; "" when none.
std::string built_kit_id(const fs::path& record) {
  std::string text, error;
  if (plat::read_small_file(str(record), 1 << 20, text, error) != plat::SmallRead::ok) return "";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 4, "kit ") == 0 && end - at >= 4) {
      std::string id = text.substr(at + 4, end - at - 4);
      if (!id.empty() && id.back() == '\r') id.pop_back();  // a record written with Windows line ends
      return id;
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

Status check_status(const Kit& kit) {
  const fs::path root = plat::data_root();
  const std::string lib = game_lib_path();
  const OutputInfo info = inspect_output_dir(root, kLibName, lib);
  Status status;
  status.version = info.version;
  if (!info.ready) {
    status.message = info.message;
    return status;
  }
  status.code = 0;
  const std::string built = built_kit_id(root / "game" / "build-id.txt");
  if (kit.kit_id.empty() || built.empty() || kit.kit_id == built) return status;
  std::error_code ec;
  // The library in use lies elsewhere (beside the program): the data folder's is not run.
  if (lib.empty() || !fs::equivalent(lib, root / "game" / kLibName, ec) || ec) return status;
  std::string error;
  if (probe_game_lib(lib, error)) return status;
  status.code = 2;
  status.message = error.empty() ? "This version of Tessarine requires rebuilding the game code." : error;
  return status;
}

}  // namespace nx::launcher
