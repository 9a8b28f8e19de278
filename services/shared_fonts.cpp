// Reading the shared fonts: candidates in order, and the button-icon rewrite of type 5.
#include "services/shared_fonts.h"

#include <cstring>

#include "platform/os/file_read.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "runtime/log.h"
#include "services/button_font_map.h"

namespace nx::pl {

namespace {

// A font is laid whole into guest memory: the largest candidate, Arial Unicode, is 22 MiB.
constexpr std::uint64_t kMaxFontBytes = 64ull << 20;

// Empty when the file is missing or refused (logged), as when it is empty.
std::vector<std::uint8_t> font_bytes(const std::string& path) {
  std::string bytes;
  if (!plat::read_whole_file("pl", path, kMaxFontBytes, bytes)) return {};
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

const char* family_name(int family) {
  return family == 3 ? "PlayStation" : family == 2 ? "Xbox" : "A-right";
}

void remap_icons(std::vector<std::uint8_t>& font, const std::string& folder) {
  plat::ButtonPromptConfig c = plat::button_prompt_config();
  const int(&bindings)[16] = c.bindings;
  bool ok = remap_button_font_cmap(font, c.family, bindings);
  if (!ok) {
    log("pl: shared_5.ttf lacks dynamic button icons; regenerating...");
    plat::make_dirs(folder);
    const std::string path = folder + "/shared_5.ttf";
    if (plat::upgrade_button_font(path)) {
      std::vector<std::uint8_t> rebuilt = font_bytes(path);
      if (!rebuilt.empty() && remap_button_font_cmap(rebuilt, c.family, bindings)) {
        font = std::move(rebuilt);
        ok = true;
      }
    }
  }
  if (!ok) {
    log("pl: button icons not remapped (update data/fonts/shared_5.ttf with make_button_font.py)");
    return;
  }
  log("pl: remapped button icons (%s, A->phy %d, B->phy %d, X->phy %d, Y->phy %d)", family_name(c.family),
      bindings[0], bindings[1], bindings[2], bindings[3]);
}

}  // namespace

std::vector<std::uint8_t> read_shared_font(unsigned type) {
  const std::string folder = plat::data_root() + "/fonts";
  std::vector<std::string> candidates{folder + "/shared_" + std::to_string(type) + ".ttf", folder + "/shared.ttf"};
  if (auto named = plat::env("NX_SHARED_FONT")) candidates.push_back(*named);
  candidates.push_back("C:/Windows/Fonts/arialuni.ttf");
  candidates.push_back("C:/Windows/Fonts/arial.ttf");
  std::vector<std::uint8_t> font;
  for (const std::string& path : candidates) {
    font = font_bytes(path);
    if (font.empty()) continue;
    log("pl: shared font %u <- %s (%zu bytes)", type, path.c_str(), font.size());
    break;
  }
  if (font.empty()) {
    log("pl: no font for shared font %u (put one in %s)", type, folder.c_str());
    return font;
  }
  if (type == 5) remap_icons(font, folder);
  return font;
}

std::vector<std::uint8_t> shared_font_block(const std::vector<std::uint8_t>& font) {
  std::vector<std::uint8_t> block(8 + font.size());
  const std::uint32_t header[2] = {kSharedFontMagic, std::uint32_t(font.size())};
  std::memcpy(block.data(), header, 8);
  if (!font.empty()) std::memcpy(block.data() + 8, font.data(), font.size());
  return block;
}

}  // namespace nx::pl
