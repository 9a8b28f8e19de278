// The Quick Settings window: a borderless panel over the game window on the window
// thread, editing its own copy of the settings and handing every change back.
#include "platform/os/panels/quick_settings.h"

#include <unistd.h>

#include <atomic>

#include "platform/os/window/game_window.h"
#include "platform/os/panels/quick_settings_model.h"
#include "platform/os/input/virtual_keys.h"

namespace nx::plat {

namespace {

// The panel's fixed size, matching the 560 x 620 area that paint fills; kVkF10 is compared with
// the generic virtual key so F10 counts as a system key.
constexpr int kWidth = 560, kHeight = 620;
constexpr int kVkF10 = 121;

// Every handler here edits this model; only the window thread touches it, while the values other
// calls read are kept in the atomics below.
qs::Menu g_menu;                                   // window thread only
SDL_Window* g_owner = nullptr;                     // the game window
SDL_Window* g_window_menu = nullptr;               // this window
// Called with the state, and whether to save it, each time an Action asks to notify; null until
// pc_menu_init sets it.
void (*g_apply)(const PcMenuState&, bool) = nullptr;
std::atomic<bool> g_open{false};
// 0 until the window exists; pc_menu_event and pc_menu_capture_controller_button both treat 0 as
// no panel.
std::atomic<std::uint32_t> g_menu_id{0};
// A type from SDL_RegisterEvents; 0 while none has been registered.
std::atomic<std::uint32_t> g_capture_event{0};     // the controller-button message
// -1 means not yet measured; after the first paint the same value is reused for the rest of the
// process.
int g_ram_gb = -1;                                 // read on first paint

// Repaints the whole window from g_menu. The surface must be 4 bytes a pixel, as the painter
// requires, or nothing is drawn; it is locked only when SDL says it must be, and the update puts
// the pixels on screen.
void paint_menu() {
  if (!g_window_menu) return;
  SDL_Surface* s = SDL_GetWindowSurface(g_window_menu);
  if (!s || s->format->BytesPerPixel != 4) return;
  if (g_ram_gb < 0) g_ram_gb = qs::installed_ram_gb();
  if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
  qs::paint(s, g_menu, g_ram_gb);
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
  SDL_UpdateWindowSurface(g_window_menu);
}

// Shuts the lists and any capture, and ends a volume drag together with its mouse capture so the
// pointer is not held after hiding. It then hands input focus back to the game window.
void close_menu() {
  g_open.store(false);
  qs::reset_on_close(g_menu);
  if (g_menu.dragging_volume) {
    g_menu.dragging_volume = false;
    SDL_CaptureMouse(SDL_FALSE);
  }
  if (g_window_menu) SDL_HideWindow(g_window_menu);
  if (g_owner) SDL_SetWindowInputFocus(g_owner);
}

// Applies an Action in a fixed order: mouse capture first, then the callback, so a change is
// handed over even when the same action closes the panel; a close returns before painting because
// the window is then hidden.
void act(const qs::Action& a) {
  if (a.capture_mouse) SDL_CaptureMouse(SDL_TRUE);
  if (a.release_mouse) SDL_CaptureMouse(SDL_FALSE);
  if (a.notify && g_apply) g_apply(g_menu.state, a.save);
  if (a.close) return close_menu();
  if (a.notify || a.repaint) paint_menu();
}

}  // namespace

namespace qs {
// Physical pages times page size, rounded up to whole GiB: 16,000,000,000 bytes is about 14.9 GiB
// and gives 15.
int installed_ram_gb() {
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // A failed sysconf gives 0, which paint shows as unknown memory.
  if (pages <= 0 || page <= 0) return 0;
  unsigned long long bytes = (unsigned long long)pages * (unsigned long long)page;
  return int((bytes + (1ull << 30) - 1) >> 30);
}
}  // namespace qs

// Takes a clamped copy of the settings and the owner window; the panel is created hidden at 0,0
// and placed only when toggled open.
void pc_menu_init(void* owner, const PcMenuState& s, void (*apply)(const PcMenuState&, bool)) {
  g_menu.state = s;
  qs::clamp_on_open(g_menu.state);
  g_owner = static_cast<SDL_Window*>(owner);
  g_apply = apply;
  // As on the desktop, a click that focuses a window also acts: SDL's X11 driver would
  // drop one that comes just after a focus change (the metrics window hands focus back).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Registered only once, so a later init keeps the first type; if SDL has no types left the id
  // stays 0 and controller capture does nothing.
  if (g_capture_event.load() == 0) {
    Uint32 type = SDL_RegisterEvents(1);
    if (type != Uint32(-1)) g_capture_event.store(type);
  }
  g_window_menu = SDL_CreateWindow("Quick Settings", 0, 0, kWidth, kHeight,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR |
                                       SDL_WINDOW_UTILITY);
  // Without a window g_menu_id stays 0, so toggling and event handling do nothing.
  if (!g_window_menu) return;
  // 242 of 255, so the panel is slightly see-through.
  SDL_SetWindowOpacity(g_window_menu, 242.0f / 255.0f);
  g_menu_id.store(SDL_GetWindowID(g_window_menu));
}

void pc_menu_toggle() {
  if (!g_owner || !g_window_menu) return;
  if (g_open.load()) return close_menu();
  // Centred over the game window's outer rectangle.
  int x = 0, y = 0, w = 0, h = 0, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(g_owner, &x, &y);
  SDL_GetWindowSize(g_owner, &w, &h);
  SDL_GetWindowBordersSize(g_owner, &top, &left, &bottom, &right);
  // Position and size exclude the borders, so they are added back: a 1280 x 720 client at (100,
  // 130) under a 30-pixel title bar gives an outer box at (100, 100) of 1280 x 750, and the panel
  // goes to (460, 165).
  int ox = x - left, oy = y - top, ow = w + left + right, oh = h + top + bottom;
  SDL_SetWindowSize(g_window_menu, kWidth, kHeight);
  SDL_SetWindowPosition(g_window_menu, ox + (ow - kWidth) / 2, oy + (oh - kHeight) / 2);
  SDL_ShowWindow(g_window_menu);
  g_open.store(true);
  SDL_RaiseWindow(g_window_menu);
  // Painted at once rather than waiting for an expose event.
  paint_menu();
}

bool pc_menu_open() { return g_open.load(); }

// Replaces the model's copy without clamping; an open panel repaints now, while a closed one shows
// the new values when next opened.
void pc_menu_sync(const PcMenuState& s) {
  g_menu.state = s;
  if (g_open.load()) paint_menu();
}

// Only posts a message to the SDL queue; the binding happens when pc_menu_event receives it on the
// window thread, which keeps g_menu on that thread. Buttons outside 0..15 and calls before the
// event type or window exist are dropped.
void pc_menu_capture_controller_button(int physical) {
  Uint32 type = g_capture_event.load();
  if (physical < 0 || physical > 15 || type == 0 || g_menu_id.load() == 0) return;
  SDL_Event e{};
  e.type = type;
  e.user.code = physical;
  SDL_PushEvent(&e);
}

// True for events the panel consumed. The capture type is tested before the switch because it is
// only known at run time and so cannot be a case label.
bool pc_menu_event(const SDL_Event& e) {
  const std::uint32_t id = g_menu_id.load();
  if (id == 0) return false;
  if (e.type == g_capture_event.load()) {
    act(qs::controller_button(g_menu, e.user.code));
    return true;
  }
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (e.window.windowID != id) return false;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) paint_menu();
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) close_menu();
      // Losing focus mid-drag ends the drag with capture_lost set, so no release of the capture is
      // requested.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && g_menu.dragging_volume) act(qs::mouse_up(g_menu, true));
      return true;
    case SDL_KEYDOWN: {
      if (e.key.windowID != id) return false;
      int vk = generic_virtual_key(virtual_key_from_scancode(e.key.keysym.scancode));
      // Alt combinations and F10 are system keys, which a keyboard capture binds at once instead
      // of letting Escape cancel.
      bool system = (e.key.keysym.mod & KMOD_ALT) || vk == kVkF10;
      act(qs::key_down(g_menu, vk, e.key.repeat != 0, system));
      return true;
    }
    case SDL_MOUSEMOTION:
      if (g_menu.dragging_volume) {
        int mx = e.motion.x;
        if (e.motion.windowID != id) {
          // A captured drag outside the window: SDL reports it in global terms.
          int gx = 0, gy = 0, wx = 0, wy = 0;
          SDL_GetGlobalMouseState(&gx, &gy);
          SDL_GetWindowPosition(g_window_menu, &wx, &wy);
          // Only x is needed, because the volume depends on the horizontal position alone.
          mx = gx - wx;
        }
        act(qs::mouse_move(g_menu, mx));
        return true;
      }
      return e.motion.windowID == id;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.windowID != id) return false;
      if (e.button.button == SDL_BUTTON_LEFT) act(qs::click(g_menu, std::int16_t(e.button.x), std::int16_t(e.button.y)));
      return true;
    case SDL_MOUSEBUTTONUP:
      // While dragging, a left release ends the drag whichever window SDL names, because the mouse
      // is captured.
      if (e.button.button == SDL_BUTTON_LEFT && g_menu.dragging_volume) {
        act(qs::mouse_up(g_menu, false));
        return true;
      }
      return e.button.windowID == id;
    // Key ups, text and wheel events aimed at the panel are consumed so they do not reach the
    // game.
    case SDL_KEYUP:
      return e.key.windowID == id;
    case SDL_TEXTINPUT:
      return e.text.windowID == id;
    case SDL_MOUSEWHEEL:
      return e.wheel.windowID == id;
    default:
      return false;
  }
}

}  // namespace nx::plat
