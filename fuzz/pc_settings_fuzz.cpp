// libFuzzer target: "pc-settings.ini" text through the line parser. What the parser
// accepts must survive the writer: parse(write(parse(x))) == parse(x).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/os/settings/pc_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nx::plat::PcMenuState s;
  nx::plat::parse_pc_settings_text(std::string_view(reinterpret_cast<const char*>(data), size), s);
  nx::plat::PcMenuState again;
  nx::plat::parse_pc_settings_text(nx::plat::format_pc_settings(s), again);
  if (!(again == s)) std::abort();
  return 0;
}
