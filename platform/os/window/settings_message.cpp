// The settings message: a record handed to the window thread as an SDL user event,
// the block freed by the window thread, or by the sender when it cannot be queued.
#include <atomic>

#include "platform/os/window/game_window.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/window/window_thread.h"

namespace nx::plat {

namespace {

struct SettingsMessage {
  PcMenuState state;
  bool save;
};

std::atomic<Uint32> g_settings_event{0};

}  // namespace

void register_window_events() {
  if (g_settings_event.load() == 0) {
    Uint32 type = SDL_RegisterEvents(1);
    if (type != Uint32(-1)) g_settings_event.store(type);
  }
}

Uint32 settings_event_type() { return g_settings_event.load(); }

bool post_settings(const PcMenuState& state, bool save) {
  Uint32 type = g_settings_event.load();
  if (!g_window.load() || type == 0) return false;
  auto* block = new SettingsMessage{state, save};
  SDL_Event e{};
  e.type = type;
  e.user.data1 = block;
  if (SDL_PushEvent(&e) != 1) {
    delete block;
    return false;
  }
  return true;
}

void take_settings_message(const SDL_Event& e) {
  auto* block = static_cast<SettingsMessage*>(e.user.data1);
  if (!block) return;
  apply_pc_menu(block->state, block->save);
  delete block;
}

}  // namespace nx::plat
