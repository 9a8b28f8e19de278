// The installed font file the system's font configuration picks for a family.
#pragma once
#include <string>

namespace nx::plat {

// The file of the face matched for `family` (at OpenType `weight` when above 0); ""
// when fontconfig cannot be loaded or names no file.
std::string matched_font_file(const char* family, int weight = 0);

}  // namespace nx::plat
