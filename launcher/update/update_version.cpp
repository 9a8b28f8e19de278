// Release versions: major.minor.patch with an optional alpha, beta or rc number.
#include <cstring>

#include "launcher/update/update_check.h"

namespace nx::launcher {

namespace {

// A digit-led decimal number; saturates at the largest 32-bit value.
bool number(const char*& p, std::uint32_t& out) {
  // Needs at least one digit; on success p points past the digits. "99999999999" stops at
  // 4294967295.
  if (*p < '0' || *p > '9') return false;
  std::uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + std::uint64_t(*p - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  out = std::uint32_t(v);
  return true;
}

}  // namespace

bool ver_parse(const char* text, uc_version* out) {
  if (!text) return false;
  const char* p = text;
  if (*p == 'v' || *p == 'V') p++;
  uc_version v{};
  if (!number(p, v.major) || *p++ != '.' || !number(p, v.minor) || *p++ != '.' || !number(p, v.patch))
    return false;
  // A plain release gets kind 3, above alpha, beta and rc (0, 1, 2), so 1.2.0-rc.1 sorts before
  // 1.2.0.
  v.kind = 3;
  if (*p == '-') {
    p++;
    static const char* const kinds[] = {"alpha.", "beta.", "rc."};
    bool known = false;
    for (std::uint32_t k = 0; k < 3 && !known; k++) {
      std::size_t len = std::strlen(kinds[k]);
      if (std::strncmp(p, kinds[k], len) == 0) {
        v.kind = k;
        p += len;
        known = true;
      }
    }
    if (!known || !number(p, v.number)) return false;
  }
  // Trailing text fails, as in "1.2.3x", and so does "1.2.3-beta" without its number. out is
  // written only on success.
  if (*p) return false;
  if (out) *out = v;
  return true;
}

int uc_version_cmp(const char* a, const char* b) {
  uc_version x, y;
  bool pa = ver_parse(a, &x), pb = ver_parse(b, &y);
  // An unparsable version sorts below a parsable one, and two unparsable ones compare equal.
  if (!pa || !pb) return int(pa) - int(pb);
  const std::uint32_t l[] = {x.major, x.minor, x.patch, x.kind, x.number};
  const std::uint32_t r[] = {y.major, y.minor, y.patch, y.kind, y.number};
  for (int i = 0; i < 5; i++)
    if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
  return 0;
}

}  // namespace nx::launcher
