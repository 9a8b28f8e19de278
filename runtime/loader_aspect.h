// The terrain-mod aspect test: the main image's 16:9 constant rewritten to the
// ultrawide aspect before constructors run (NX_TERRAIN_MOD_ASPECT_TEST=1).
#pragma once
#include <cstddef>

#include "game/guest_sites.h"
#include "runtime/loader.h"

namespace nx {

// The aspect named by an NX_ULTRAWIDE value ("2560x1080" or "21:9"), kept within
// 16:9 .. 16:3; 32:9 when it does not parse or lies outside.
float ultrawide_aspect(const char* value);

// Applies the test to a freshly read image of length bytes when the switch and the
// module allow it, trying each site in turn.
void terrain_aspect_test(const ModuleInfo& m, u64 length, const game::AspectSite* sites, size_t count);

}  // namespace nx
