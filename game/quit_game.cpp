#include "game/quit_game.h"

#include "game/frame_step_page.h"
#include "game/guest_patch.h"
#include "game/guest_read.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "services/hle_hid.h"

namespace nx::orbel {

namespace {

using ull = unsigned long long;

struct Entry {
  const char* version;
  u64 offset;
  u32 words[8];
};

struct Hook {
  const char* site;
  Entry entries[2];
  HostFn replacement;
  HostFn saved;
};

void pause_result_from_string(CPU& cpu);
void wait_press_key_in_title(CPU& cpu);

Hook g_pause{"pause menu", {{"1.0.0", 0, {}}, {"1.2.1", 0, {}}}, pause_result_from_string, nullptr};
Hook g_title{"title screen", {{"1.0.0", 0, {}}, {"1.2.1", 0, {}}}, wait_press_key_in_title, nullptr};

[[noreturn]] void quit(const char* site) {
  log("menu: Quit Game chosen on the %s", site);
  plat::exit_process(0);
}

void pause_result_from_string(CPU& cpu) {
  u64 name = 0;
  if (game::read_u64(cpu.x[1], name) && game::guest_string_is(name, "QuitToDesktop")) quit(g_pause.site);
  g_pause.saved(cpu);
}

void wait_press_key_in_title(CPU& cpu) {
  // Only the title screen's thread calls this.
  static bool told = false;
  static s64 since = 0;
  if (!told) {
    told = true;
    log("menu: the title screen is up (hold Minus to quit)");
  }
  if (hid_buttons() != 0x800) {
    since = 0;
    g_title.saved(cpu);
    return;
  }
  const s64 now = s64(plat::monotonic_ns());
  if (since == 0) {
    since = now;
    log("menu: Minus held on the title screen");
  }
  if (now - since >= 400'000'000) quit(g_title.site);
  // While Minus alone is held the title screen sees no key.
}

void install(const LoadedModule* m, Hook& h) {
  if (!m) return;
  const Entry* found = nullptr;
  for (const Entry& e : h.entries)
    if (game::site_matches(*m, e.offset, e.words)) {
      found = &e;
      break;
    }
  if (!found) {
    log("menu: code is not a supported game version (1.0.0 / 1.2.1): no Quit Game on the %s", h.site);
    return;
  }
  if (!game::replace_site(*m, found->offset, h.replacement, h.saved)) {
    log("menu: no function at main+%llx (%s): no Quit Game on the %s", (ull)found->offset, found->version, h.site);
    return;
  }
  log("menu: Quit Game hooked on the %s (%s at main+%llx)", h.site, found->version, (ull)found->offset);
}

void take(Hook& h, const game::SiteCode (&sites)[2]) {
  for (int i = 0; i < 2; ++i) {
    h.entries[i].offset = sites[i].offset;
    for (int k = 0; k < 8; ++k) h.entries[i].words[k] = sites[i].words[k];
  }
}

}  // namespace

void install_quit_game(const game::QuitSites& sites) {
  if (plat::setting("quit_game") == "0") return;
  take(g_pause, sites.pause);
  take(g_title, sites.title);
  const LoadedModule* m = game::main_module();
  install(m, g_pause);
  install(m, g_title);
}

void menu_init() { install_quit_game(game::kQuitSites); }

}  // namespace nx::orbel
