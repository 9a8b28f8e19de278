// The seed pickup guard: while a seed comes out of a pipe, its contact with the player
// stays "touching" once the game flagged it, until the seed's body is switched on
// again or 3 s have passed (or, in hold mode, the frame cap is held at 60 meanwhile).
#pragma once
#include "game/guest_sites.h"
#include "runtime/types.h"

namespace nx::orbel {

// Installs the guard over the game's own sites.
void seed_guard_init();
// Installs the guard over `sites` for the first supported version whose code matches;
// NX_SEED_GUARD starting with '0' turns it off, "60" picks hold mode.
void seed_guard_install(const game::SeedSites& sites);
// The timeout, run on every present: ends a guard older than 3 s.
void seed_guard_tick(u64 now_ns);
// When the running guard started (monotonic ns), 0 while none runs.
u64 seed_guard_started_ns();
// The guest address of the seed actor that owns the rigid body `body`, or 0.
u64 seed_actor(u64 body);

}  // namespace nx::orbel
