#include "runtime/loader_aspect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx {

float ultrawide_aspect(const char* value) {
  unsigned w = 0, h = 0;
  bool parsed = value && (std::sscanf(value, "%ux%u", &w, &h) == 2 || std::sscanf(value, "%u:%u", &w, &h) == 2);
  if (parsed && w != 0 && h != 0) {
    float ratio = float(w) / float(h);
    if (ratio >= 16.0f / 9.0f && ratio <= 16.0f / 3.0f) return ratio;
  }
  return 32.0f / 9.0f;
}

void terrain_aspect_test(const ModuleInfo& m, u64 length, const game::AspectSite* sites, size_t count) {
  if (plat::env("NX_TERRAIN_MOD_ASPECT_TEST") != "1" || std::strcmp(m.name, "main") != 0) return;
  auto word = [&](u64 off) {
    u32 w;
    std::memcpy(&w, reinterpret_cast<const void*>(m.base + off), 4);
    return w;
  };
  for (size_t i = 0; i < count; ++i) {
    const game::AspectSite& s = sites[i];
    if (s.offset < 4 || length < s.min_length || s.offset + 8 > length) continue;
    if (word(s.offset - 4) != s.before || word(s.offset + 4) != s.after) continue;
    std::optional<std::string> ultrawide = plat::env("NX_ULTRAWIDE");
    float aspect = ultrawide_aspect(ultrawide ? ultrawide->c_str() : nullptr);
    std::memcpy(reinterpret_cast<void*>(m.base + s.offset), &aspect, 4);
    log("terrain mod aspect test: main+%llx 16:9 -> %.5f before constructors", (unsigned long long)s.offset,
        aspect);
    return;
  }
  log("terrain mod aspect test: incompatible game version; unchanged");
}

}  // namespace nx
