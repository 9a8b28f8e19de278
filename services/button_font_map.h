// The button-icon font's character map, rewritten so the console's button code points
// show the icons of the player's controller family and bindings.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace nx {

// Rewrites `font` (a TrueType file) in place: every button code point maps to the icon
// of the physical input bound to its action, in the style of `family` (1 A-right,
// 2 Xbox, 3 PlayStation). False, font unchanged, when the font lacks a usable map or
// an icon.
bool remap_button_font_cmap(std::vector<std::uint8_t>& font, int family, const int (&bindings)[16]);

namespace font_map {

// Code point -> glyph of the best usable subtable of a whole font; false when none.
bool read_best_map(const std::vector<std::uint8_t>& font, std::map<std::uint32_t, std::uint16_t>& out);
// The map as format 4 (false when it needs too many segments) and format 12 subtables.
bool build_format4(const std::map<std::uint32_t, std::uint16_t>& map, std::vector<std::uint8_t>& out);
void build_format12(const std::map<std::uint32_t, std::uint16_t>& map, std::vector<std::uint8_t>& out);
// The sum of big-endian words, the last one padded with zeros.
std::uint32_t table_checksum(const std::uint8_t* data, std::uint64_t size);

}  // namespace font_map
}  // namespace nx
