// The text of "launcher.ini": one key=value a line.
#include "launcher/state.h"

namespace nx::launcher {

Config parse_config(const std::string& text) {
  Config c;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Neither side is trimmed: "exefs =" is another key, and a value keeps its blanks.
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "exefs") c.exefs = value;
    else if (key == "romfs") c.romfs = value;
    else if (key == "romfs_copy") c.romfs_copy = value == "0" ? 0 : 1;
  }
  return c;
}

}  // namespace nx::launcher
