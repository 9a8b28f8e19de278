// The setup protocol's progress lines: what sscanf with "progress %f %511[^\n]" reads.
// A plain decimal number, the usual case, is read here directly (sscanf costs more than
// the rest of a line's handling together); every other form goes to sscanf itself.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <algorithm>

#include "launcher/job.h"

namespace nx::launcher {

namespace {

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Digits with at most one point and at least one digit: text that sscanf and from_chars
// read alike, when white space or the end follows it.
bool plain_decimal(const char* p, const char* end) {
  bool digit = false, point = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') digit = true;
    else if (*p == '.' && !point) point = true;
    else return false;
  }
  return digit;
}

}  // namespace

bool parse_progress(const std::string& line, float& value, std::string& caption) {
  if (line.compare(0, 8, "progress") != 0) return false;
  // sscanf sees the text up to its first zero byte.
  const char* p = line.c_str() + 8;
  const char* end = line.c_str() + std::strlen(line.c_str());
  while (p < end && space(*p)) ++p;
  const char* number_end = p;
  while (number_end < end && !space(*number_end)) ++number_end;
  if (plain_decimal(p, number_end)) {
    float v = 0.0f;
    const auto read = std::from_chars(p, number_end, v);
    if (read.ec == std::errc() && read.ptr == number_end) {  // out of range: sscanf's infinity
      p = number_end;
      while (p < end && space(*p)) ++p;
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
      value = v;
      caption.assign(p, std::size_t(std::min<std::ptrdiff_t>((lf ? lf : end) - p, 511)));
      return true;
    }
  }
  char text[512] = {};
  float v = 0.0f;
  if (std::sscanf(line.c_str(), "progress %f %511[^\n]", &v, text) < 1) return false;
  value = v;
  caption = text;
  return true;
}

}  // namespace nx::launcher
