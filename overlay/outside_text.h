// Text from outside the program (kit output, file contents, folder, mod and profile
// names, captions) made safe to draw: cleaned, bounded and cut to its place, so a long
// line never overflows its row or the draw list's 16-bit vertex indexes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

struct ImFont;

namespace nx::overlay {

// The most bytes of outside text any place draws.
inline constexpr std::size_t kOutsideTextMax = 2048;

// Invalid UTF-8 and control characters become '?' (a tab a blank; a line feed stays
// when line_feeds); then at most max_bytes bytes, cut at a code point and ending in
// "..." when cut.
std::string clean_text(std::string_view text, std::size_t max_bytes = kOutsideTextMax, bool line_feeds = false);

// clean_text on one line, then cut at a code point with "..." so it is at most width
// wide in font at size (the current font and size when null or 0). Needs an ImGui frame.
std::string fit_line(std::string_view text, float width, ImFont* font = nullptr, float size = 0);

}  // namespace nx::overlay
