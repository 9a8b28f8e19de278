#include "overlay/outside_text.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

namespace nx::overlay {

namespace {

// The length of the valid UTF-8 sequence at s[i] (overlong forms, surrogates and values
// past U+10FFFF are invalid), 0 when there is none; cp gets its value.
std::size_t sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_bytes, bool line_feeds) {
  constexpr std::string_view kCut = "...";
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  // Where the text would be cut if what follows does not fit: the last code point that
  // leaves room for "...".
  std::size_t cut_at = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = sequence(text, i, cp);
    std::string_view piece;
    if (n == 0) {
      piece = "?";
      i += 1;
    } else {
      if (cp == '\t') piece = " ";
      else if (cp == '\n' && line_feeds) piece = "\n";
      else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) piece = "?";
      else piece = text.substr(i, n);
      i += n;
    }
    if (out.size() + piece.size() + kCut.size() <= max_bytes) cut_at = out.size() + piece.size();
    if (out.size() + piece.size() > max_bytes) {
      if (max_bytes < kCut.size()) return std::string(max_bytes, '.');
      out.resize(cut_at);
      out += kCut;
      return out;
    }
    out += piece;
  }
  return out;
}

std::string fit_line(std::string_view text, float width, ImFont* font, float size) {
  if (!font) font = ImGui::GetFont();
  if (size <= 0) size = ImGui::GetFontSize();
  std::string line = clean_text(text);
  auto wide = [&](std::string_view s) { return font->CalcTextSizeA(size, FLT_MAX, 0, s.data(), s.data() + s.size()).x; };
  if (wide(line) <= width) return line;
  // The code point starts; the longest head that fits with "..." after it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  std::size_t lo = 0, hi = starts.size();  // heads of starts[k] bytes; starts[0] == 0 fits
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (wide(line.substr(0, starts[mid]) + "...") <= width) lo = mid;
    else hi = mid;
  }
  if (lo == 0 && wide("...") > width) return {};
  return line.substr(0, starts.empty() ? 0 : starts[lo]) + "...";
}

}  // namespace nx::overlay
