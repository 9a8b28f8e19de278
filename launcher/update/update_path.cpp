// The rule that keeps every listed path inside the program folder.
#include <cstring>

#include "launcher/update/update_check.h"

namespace nx::launcher {

namespace {

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 32) : ch; }

bool same_upper(const char* part, std::size_t len, const char* word) {
  if (std::strlen(word) != len) return false;
  for (std::size_t i = 0; i < len; i++)
    if (upper(part[i]) != word[i]) return false;
  return true;
}

bool part_safe(const char* part, std::size_t len) {
  if (len == 0) return false;
  char last = part[len - 1];
  if (last == ' ' || last == '.') return false;  // ".", ".." and names Windows would trim
  for (std::size_t i = 0; i < len; i++) {
    unsigned char ch = static_cast<unsigned char>(part[i]);
    if (ch < 0x20 || std::strchr("\\:*?\"<>|", ch)) return false;
  }
  std::size_t stem = 0;
  while (stem < len && part[stem] != '.') stem++;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices)
    if (same_upper(part, stem, device)) return false;
  if (stem == 4 && part[3] >= '0' && part[3] <= '9' &&
      (same_upper(part, 3, "COM") || same_upper(part, 3, "LPT")))
    return false;
  return true;
}

}  // namespace

bool uc_path_safe(const char* path) {
  std::size_t len = std::strlen(path);
  if (len < 1 || len > 400) return false;
  bool first = true;
  for (const char* p = path;;) {
    const char* end = std::strchr(p, '/');
    std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
    if (!part_safe(p, n)) return false;
    // The work folder is emptied and removed by installs: nothing listed may live there.
    if (first && same_upper(p, n, "UPDATE")) return false;
    first = false;
    if (!end) return true;
    p = end + 1;
  }
}

}  // namespace nx::launcher
