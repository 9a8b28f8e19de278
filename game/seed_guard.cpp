/*
 * Keeps a seed's pickup contact flagged while the seed comes out of a pipe, by replacing four
 * guest functions: switching a rigid body off and on, and two contact tests. Switching off a body
 * that seed_actor resolves to a seed starts a guard, storing the seed actor and a monotonic start
 * time under g_guard_lock. The contact hooks read g_seed to rewrite results for that seed. The
 * guard ends when the same seed's body is switched on again, or when seed_guard_tick finds it more
 * than 3 s old. In hold mode the contact tests stay untouched and the frame cap is held at 60
 * instead.
 */
#include "game/seed_guard.h"

#include <atomic>
#include <mutex>

#include "game/frame_step_page.h"
#include "game/guest_patch.h"
#include "game/guest_read.h"
#include "nvn/front/frame_cap.h"
#include "platform/os/plat.h"
#include "runtime/log.h"

namespace nx::orbel {

namespace {

using ull = unsigned long long;

// Compared with <, so a guard ends only once strictly more than 3 s have passed: 3.000000000 s
// elapsed keeps it, 3.000000001 s ends it.
constexpr u64 kTimeoutNs = 3'000'000'001;
constexpr const char* kVersionNames[2] = {"1.0.0", "1.2.1"};

// One replaced guest site: the code words it must match, the host replacement, and the game's
// function that replace_site saves for the hook to call.
struct Hook {
  const char* label;
  const u32* words;
  HostFn replacement;
  HostFn saved;
};

void body_off(CPU& cpu);
void body_on(CPU& cpu);
void hit_enter(CPU& cpu);
void hit_update(CPU& cpu);

Hook g_off{"rigid body off", nullptr, body_off, nullptr};
Hook g_on{"rigid body on", nullptr, body_on, nullptr};
Hook g_hit_enter{"contact test enter", nullptr, hit_enter, nullptr};
Hook g_hit_update{"contact test update", nullptr, hit_update, nullptr};

// Set once at installation, before any replacement runs.
game::SeedSites g_sites{};
u64 g_main = 0;
bool g_hold_mode = false;
// Stored only after every needed hook is installed, so until then seed_actor returns 0 and the
// hooks only call the game's functions.
std::atomic<u64> g_rigid_body_vtable{0};

std::atomic<u64> g_seed{0};
std::atomic<u64> g_since_ns{0};
std::atomic<bool> g_landed{false};
std::atomic<u64> g_kept{0};
// Start, end and timeout change the guard's words together.
std::mutex g_guard_lock;

// Ends the guard begun at `since` (0: none was on); returns the contacts it kept.
u64 end_guard_locked() {
  // The caller must hold g_guard_lock. Clearing g_seed stops the contact hooks rewriting at once,
  // and in hold mode the 60 cap is released.
  g_since_ns.store(0);
  g_seed.store(0);
  g_landed.store(false);
  if (g_hold_mode) nvn::hold_frame_cap(0);
  return g_kept.exchange(0);
}

void body_off(CPU& cpu) {
  const u64 body = cpu.x[0];
  // x[0] is read before the game's function runs, because that call takes the registers by
  // reference and can change them.
  g_off.saved(cpu);
  const u64 actor = seed_actor(body);
  if (!actor) return;
  {
    std::lock_guard<std::mutex> lock(g_guard_lock);
    // A new seed coming out restarts the guard, replacing any earlier seed and its count.
    g_landed.store(false);
    g_kept.store(0);
    g_seed.store(actor);
    g_since_ns.store(plat::monotonic_ns());
    if (g_hold_mode) nvn::hold_frame_cap(60);
  }
  log("orbel: a Orbel Seed is coming out (pickup off until it lands)%s", g_hold_mode ? ": frame cap held at 60" : "");
}

void body_on(CPU& cpu) {
  const u64 body = cpu.x[0];
  g_on.saved(cpu);
  const u64 actor = seed_actor(body);
  if (!actor) return;
  u64 since = 0, kept = 0;
  {
    std::lock_guard<std::mutex> lock(g_guard_lock);
    // Another body switched on leaves the running guard untouched.
    if (actor != g_seed.load()) return;
    since = g_since_ns.load();
    kept = end_guard_locked();
  }
  if (since != 0)
    log("orbel: Orbel Seed %s after %.2f s (%llu contact checks kept)", "can be taken",
        double(plat::monotonic_ns() - since) * 1e-9, (ull)kept);
}

// Both contact hooks share this. The report's other object must belong to the guarded seed, and
// the result pointer's low two bits are masked off before its flag byte is read. Until one test
// reports a nonzero flag the seed has not landed, and zero flags stay zero. After that, each zero
// flag is set to 1 and counted. Example: flags 0, 1, 0, 0 leave the first, mark the landing on the
// second and rewrite the last two, so kept = 2.
void hit(CPU& cpu, HostFn saved) {
  const u64 report = cpu.x[0];
  saved(cpu);
  const u64 seed = g_seed.load(std::memory_order_relaxed);
  if (seed == 0) return;
  u64 other = 0, actor = 0, result = 0;
  if (!game::read_u64(report + g_sites.report_other, other) || other == 0) return;
  if (!game::read_u64(other + g_sites.other_actor, actor) || actor != seed) return;
  if (!game::read_u64(report + g_sites.report_result, result)) return;
  result &= ~u64(3);
  if (result == 0 || !guest_writable(result, 1)) return;
  auto* flag = reinterpret_cast<u8*>(result);
  if (*flag != 0) {
    g_landed.store(true);
  } else if (g_landed.load()) {
    *flag = 1;
    g_kept.fetch_add(1);
  }
}

void hit_enter(CPU& cpu) { hit(cpu, g_hit_enter.saved); }
void hit_update(CPU& cpu) { hit(cpu, g_hit_update.saved); }

bool matches(const LoadedModule& m, u64 off, const u32* words) {
  u32 w[8];
  for (int k = 0; k < 8; ++k) w[k] = words[k];
  return game::site_matches(m, off, w);
}

bool install(u64 off, Hook& h) {
  const LoadedModule* m = module_at(g_main);
  if (!m || !m->info || m->base != g_main || !matches(*m, off, h.words)) return false;
  return game::replace_site(*m, off, h.replacement, h.saved);
}

}  // namespace

u64 seed_actor(u64 body) {
  const u64 vtable = g_rigid_body_vtable.load(std::memory_order_relaxed);
  if (vtable == 0 || body == 0) return 0;
  u64 word = 0, name = 0, text = 0, owner = 0, actor = 0, actor_name = 0;
  if (!game::read_u64(body, word) || word != g_main + vtable) return 0;
  if (!game::read_u64(body + g_sites.body_name, name) || (name & ~u64(3)) == 0) return 0;
  if (!game::read_u64(name & ~u64(3), text) || !game::guest_string_is(text, "Target")) return 0;
  if (!game::read_u64(body + g_sites.body_owner, owner) || owner == 0) return 0;
  if (!game::read_u64(owner + g_sites.owner_actor, actor) || actor == 0) return 0;
  if (!game::read_u64(actor + g_sites.actor_name, actor_name) || actor_name == 0) return 0;
  // The owner's actor counts only if its name equals one of the table's seed names.
  for (const char* seed : g_sites.seed_names)
    if (game::guest_string_is(actor_name, seed)) return actor;
  return 0;
}

void seed_guard_install(const game::SeedSites& sites) {
  const std::optional<std::string> v = plat::env("NX_SEED_GUARD");
  if (v && !v->empty() && (*v)[0] == '0') {
    log("orbel: Orbel Seed guard off (NX_SEED_GUARD=0)");
    return;
  }
  const LoadedModule* m = game::main_module();
  if (!m) return;
  g_sites = sites;
  g_main = m->base;
  g_hold_mode = v && *v == "60";
  g_off.words = g_sites.off_words;
  g_on.words = g_sites.on_words;
  g_hit_enter.words = g_sites.hit_enter_words;
  g_hit_update.words = g_sites.hit_update_words;
  for (int i = 0; i < 2; ++i) {
    const game::SeedVersion& row = g_sites.versions[i];
    // All of a version's sites are matched before any is replaced, so a version that differs
    // anywhere is skipped untouched. Hold mode needs only the off and on sites.
    if (!matches(*m, row.off_site, g_off.words) || !matches(*m, row.on_site, g_on.words)) continue;
    if (!g_hold_mode && (!matches(*m, row.hit_enter_site, g_hit_enter.words) ||
                         !matches(*m, row.hit_update_site, g_hit_update.words)))
      continue;
    if (!install(row.off_site, g_off) || !install(row.on_site, g_on)) return;
    if (!g_hold_mode && (!install(row.hit_enter_site, g_hit_enter) || !install(row.hit_update_site, g_hit_update)))
      return;
    g_rigid_body_vtable.store(row.rigid_body_vtable);
    log("orbel: Orbel Seed guard on (%s, %s while a seed comes out of a pipe)", kVersionNames[i],
        g_hold_mode ? "60 FPS" : "its landing kept");
    return;
  }
  log("orbel: unsupported game version for Orbel Seed guard (expected 1.0.0 or 1.2.1)");
}

u64 seed_guard_started_ns() { return g_since_ns.load(); }

void seed_guard_init() { seed_guard_install(game::kSeedSites); }

void seed_guard_tick(u64 now_ns) {
  if (g_since_ns.load(std::memory_order_relaxed) == 0) return;
  u64 since = 0, kept = 0;
  {
    std::lock_guard<std::mutex> lock(g_guard_lock);
    since = g_since_ns.load();
    // A guard started after this present's time is younger than any timeout.
    if (since == 0 || now_ns <= since || now_ns - since < kTimeoutNs) return;
    kept = end_guard_locked();
  }
  log("orbel: Orbel Seed %s after %.2f s (%llu contact checks kept)", "not seen landing (3 s)",
      double(now_ns - since) * 1e-9, (ull)kept);
}

}  // namespace nx::orbel
