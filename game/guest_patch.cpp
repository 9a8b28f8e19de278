#include "game/guest_patch.h"

#include <cstring>

namespace nx::game {

bool site_matches(const LoadedModule& m, u64 offset, const u32* words, u32 count) {
  if (!m.info || !m.table || offset == 0 || (offset & 3) != 0 || count == 0 || count > 8) return false;
  const u64 text = m.info->text_size;
  if (offset > text || text - offset < 4ull * count) return false;
  bool any = false;
  for (u32 i = 0; i < count; ++i) any |= words[i] != 0;
  if (!any) return false;
  return std::memcmp(reinterpret_cast<const void*>(m.base + offset), words, 4ull * count) == 0;
}

bool site_matches(const LoadedModule& m, u64 offset, const u32 (&words)[8]) { return site_matches(m, offset, words, 8); }

bool replace_site(const LoadedModule& m, u64 offset, HostFn replacement, HostFn& saved) {
  HostFn& entry = m.table[offset / 4];
  saved = entry;
  if (!saved) return false;
  entry = replacement;
  return true;
}

}  // namespace nx::game
