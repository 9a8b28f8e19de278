// The game window's event routing: input to the overlay while it wants it, the menu
// and full-screen keys, the settings message, repaint and close.
#include <algorithm>

#include "overlay/overlay.h"
#include "platform/os/window/game_window.h"
#include "platform/os/input/key_state.h"
#include "platform/os/panels/metrics_window.h"
#include "platform/os/panels/quick_settings.h"
#include "platform/os/input/virtual_keys.h"
#include "platform/os/window/window_size.h"
#include "platform/os/window/window_thread.h"

namespace nx::plat {

namespace {

constexpr int kVkF1 = 112;
constexpr int kVkF11 = 122;

bool alt_enter(const SDL_KeyboardEvent& k) {
  return (k.keysym.scancode == SDL_SCANCODE_RETURN || k.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
         (k.keysym.mod & KMOD_ALT);
}

// Input while the overlay has it; false for what goes on to the game window's own keys.
bool to_overlay(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      overlay::mouse_move(float(e.motion.x), float(e.motion.y));
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT) {
        overlay::mouse_button(e.button.button == SDL_BUTTON_LEFT ? 0 : 1, e.type == SDL_MOUSEBUTTONDOWN);
        return true;
      }
      return false;
    case SDL_MOUSEWHEEL:
      overlay::mouse_wheel(e.wheel.preciseY);
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int vk = generic_virtual_key(virtual_key_from_scancode(e.key.keysym.scancode));
      if (vk == kVkF1 || vk == kVkF11) return false;
      if (e.type == SDL_KEYDOWN && alt_enter(e.key)) {
        toggle_fullscreen(g_window.load());
        return true;
      }
      if (e.type == SDL_KEYDOWN && e.key.repeat) return true;
      overlay::key_event(vk, overlay::Key(overlay_key(std::uint64_t(vk))), e.type == SDL_KEYDOWN);
      return true;
    }
    case SDL_TEXTINPUT:
      for (unsigned cp : text_code_points(e.text.text)) overlay::text_input(cp);
      return true;
    default:
      return false;
  }
}

void window_event(const SDL_WindowEvent& w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_MOVED:
      metrics_reposition();
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      set_window_size(unsigned(std::max(w.data1, 0)), unsigned(std::max(w.data2, 0)));
      metrics_reposition();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      note_minimized(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      note_minimized(false);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      paint_splash();
      break;
    case SDL_WINDOWEVENT_CLOSE:
      close_game_window();
    default:
      break;
  }
}

// The keys held and the focus, for the input poller, whoever else takes the event.
void note_input_state(const SDL_Event& e) {
  SDL_Window* game = static_cast<SDL_Window*>(g_window.load());
  Uint32 id = game ? SDL_GetWindowID(game) : 0;
  if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.windowID == id)
    note_key(virtual_key_from_scancode(e.key.keysym.scancode), e.type == SDL_KEYDOWN);
  if (e.type == SDL_WINDOWEVENT && e.window.windowID == id) {
    if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) note_focus(true);
    if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST || e.window.event == SDL_WINDOWEVENT_HIDDEN) note_focus(false);
  }
}

}  // namespace

void handle_window_event(const SDL_Event& e) {
  if (e.type == settings_event_type() && e.type != 0) return take_settings_message(e);
  // Joystick and controller events: the input poller reads the devices itself.
  if (e.type >= SDL_JOYAXISMOTION && e.type < SDL_FINGERDOWN) return;
  note_input_state(e);
  if (metrics_event(e) || pc_menu_event(e)) return;
  if (overlay::enabled() && overlay::wants_mouse() && to_overlay(e)) return;
  switch (e.type) {
    case SDL_WINDOWEVENT:
      return window_event(e.window);
    case SDL_QUIT:
      close_game_window();
    case SDL_KEYDOWN: {
      int vk = virtual_key_from_scancode(e.key.keysym.scancode);
      if (vk == kVkF1 && !e.key.repeat) {
        if (overlay::enabled())
          overlay::toggle();
        else
          pc_menu_toggle();
      } else if (vk == kVkF11 || alt_enter(e.key)) {
        toggle_fullscreen(g_window.load());
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace nx::plat
