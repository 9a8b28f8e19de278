// Rebuilds the button-prompt font with the development tree's script, when the program
// runs beside one.
#include <filesystem>
#include <string>

#include "platform/os/font_match.h"
#include "platform/os/library.h"
#include "platform/os/shell.h"
#include "platform/os/spawn.h"

namespace nx::plat {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kScriptLimitNs = 15'000'000'000ull;

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The installed face fontconfig picks for a wide-coverage sans family; "" when none.
std::string base_font() {
  const std::string path = matched_font_file("Arial Unicode MS");
  return regular_file(path) ? path : "";
}

}  // namespace

bool upgrade_button_font(const std::string& out_path) {
  std::string exe = executable_path();
  if (exe.empty()) return false;
  const fs::path folder = fs::path(exe).parent_path();
  const fs::path script = folder / "game-build" / "tools" / "fonts" / "make_button_font.py";
  if (!regular_file(script)) return false;
  const fs::path bundled = folder / "game-build" / "python" / "python3";
  const std::string interpreter = regular_file(bundled) ? bundled.string() : "python3";
  const std::string base = base_font();
  if (base.empty()) return false;
  return run_with_limit(interpreter, {script.string(), "--base", base, "--out", out_path}, folder.string(),
                        kScriptLimitNs) == 0;
}

}  // namespace nx::plat
