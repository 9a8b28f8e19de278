// Rebuilds the button-prompt font with the development tree's script, when the program
// runs beside one.
#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <string>

#include "platform/library.h"
#include "platform/shell.h"
#include "platform/spawn.h"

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
  std::string path;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial Unicode MS"));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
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
