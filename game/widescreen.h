// The widescreen probes and the world camera's hook, installed after the guest's
// initialisers.
#pragma once
#include "game/guest_sites.h"
#include "runtime/loader.h"

namespace nx::game {

// Scans the main module's data for resolution constants (trace setting on) and, when a
// widescreen switch is on, replaces the ortho-camera function of the first matching
// row. Once per process.
void install_widescreen(const WideSites& sites);
// The same over the game's own sites.
void widescreen_init();

// The trace lines of a present at `now_ns` (trace setting on): at the first present and
// then once 10 s have passed, the counted calls since the last line and the bss pairs.
void widescreen_trace(u64 now_ns);

// The scan over [begin, end) of `m` (offsets from its base), logging candidates and counts.
void scan_resolution_constants(const LoadedModule& m, u64 begin, u64 end);

}  // namespace nx::game
