// Tables of the synthetic game's sites, as the game's own would be for a supported
// version: offsets from the symbols, the words read from the loaded module.
#pragma once
#include <cstring>
#include <string>

#include "game/guest_sites.h"
#include "runtime/hle.h"
#include "runtime/memory.h"
#include "tests/support/loaded_game.h"

namespace nx::game::test_sites {

inline u64 main_base() { return nx::test::load_synthetic_game().lib->main->base; }
inline u64 sym(const char* name) { return nx::test::defined_symbol(nx::test::load_synthetic_game().lib->main, name); }
inline u64 offset_of(const char* name) { return sym(name) - main_base(); }

inline SiteCode site(const char* name) {
  SiteCode s{offset_of(name), {}};
  std::memcpy(s.words, reinterpret_cast<const void*>(sym(name)), 32);
  return s;
}

inline void words_of(const char* name, u32 (&out)[8]) { std::memcpy(out, reinterpret_cast<const void*>(sym(name)), 32); }

// Both versions at the synthetic sites (the second never reached when the first matches).
inline QuitSites quit_sites() {
  return QuitSites{{site("orbel_pause_result"), site("orbel_pause_result")},
                   {site("orbel_title_wait"), site("orbel_title_wait")}};
}

inline SeedSites seed_sites() {
  SeedSites s{};
  for (SeedVersion& v : s.versions)
    v = {offset_of("orbel_rigid_body_vtable"), offset_of("orbel_body_off"), offset_of("orbel_body_on"),
         offset_of("orbel_contact_enter"), offset_of("orbel_contact_update")};
  words_of("orbel_body_off", s.off_words);
  words_of("orbel_body_on", s.on_words);
  words_of("orbel_contact_enter", s.hit_enter_words);
  words_of("orbel_contact_update", s.hit_update_words);
  s.contact_test = "ContactTest";
  s.seed_names[0] = "OrbelSeedBig";
  s.seed_names[1] = "OrbelSeed";
  s.body_name = 0x10, s.body_owner = 0x18, s.owner_actor = 8, s.actor_name = 0x20;
  s.report_other = 0, s.report_result = 8, s.other_actor = 0;
  return s;
}

// The function-table entry at a main-module symbol.
inline HostFn entry_at(const char* name) {
  const LoadedModule* m = module_at(main_base());
  return m->table[offset_of(name) / 4];
}

inline CPU fresh_cpu() {
  nx::test::load_synthetic_game();
  CPU cpu{};
  cpu.sp = kernel_alloc(0x10000, 16) + 0x10000;
  return cpu;
}

// Calls the guest function `name` with x0, x1, x2; returns x0.
inline u64 call_guest(const char* name, u64 x0 = 0, u64 x1 = 0, u64 x2 = 0) {
  CPU cpu = fresh_cpu();
  cpu.x[0] = x0;
  cpu.x[1] = x1;
  cpu.x[2] = x2;
  call(cpu, sym(name));
  return cpu.x[0];
}

inline std::string log_text() { return nx::test::read_file(nx::test::load_synthetic_game().dir + "/nx.log"); }

inline size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

}  // namespace nx::game::test_sites
