#include "game/guest_patch.h"

#include <cstring>

namespace nx::game {

bool site_matches(const LoadedModule& m, u64 offset, const u32 (&words)[8]) {
  if (!m.info || !m.table || offset == 0 || (offset & 3) != 0) return false;
  const u64 text = m.info->text_size;
  if (offset > text || text - offset < 32) return false;
  bool any = false;
  for (u32 w : words) any |= w != 0;
  if (!any) return false;
  return std::memcmp(reinterpret_cast<const void*>(m.base + offset), words, 32) == 0;
}

bool replace_site(const LoadedModule& m, u64 offset, HostFn replacement, HostFn& saved) {
  HostFn& entry = m.table[offset / 4];
  saved = entry;
  if (!saved) return false;
  entry = replacement;
  return true;
}

}  // namespace nx::game
