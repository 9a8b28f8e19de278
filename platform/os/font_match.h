// The installed font file the system's font configuration picks for a family.
#pragma once
#include <span>
#include <string>
#include <vector>

namespace nx::plat {

// The file of the face matched for `family` (at OpenType `weight` when above 0); ""
// when fontconfig cannot be loaded or names no file.
std::string matched_font_file(const char* family, int weight = 0);
// The same for each family in turn, with the configuration loaded once (a load costs
// far more than a match).
std::vector<std::string> matched_font_files(std::span<const char* const> families);

}  // namespace nx::plat
