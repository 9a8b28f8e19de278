// The button-font map rewrite on arbitrary files: the first byte picks the family, the
// next 16 the bindings, the rest is the font. A rewrite that succeeds must read back
// and carry the whole-font checksum.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "services/button_font_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  int family = data[0] % 5;
  int bindings[16];
  for (int i = 0; i < 16; ++i) bindings[i] = int(std::int8_t(data[1 + i]));
  std::vector<std::uint8_t> font(data + 17, data + size);
  if (!nx::remap_button_font_cmap(font, family, bindings)) return 0;
  std::map<std::uint32_t, std::uint16_t> map;
  if (!nx::font_map::read_best_map(font, map)) std::abort();
  if (nx::font_map::table_checksum(font.data(), font.size()) != 0xB1B0AFBAu) std::abort();
  return 0;
}
