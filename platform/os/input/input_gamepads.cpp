// Gamepad slots over SDL's game controllers. Only the window thread pumps SDL's event
// queue; added and removed devices reach us through an event watch that asks for a
// rescan, and device state is read straight from SDL under its joystick lock.
#include "platform/os/input/input_gamepads.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>

#include "platform/os/panels/quick_settings.h"
#include "platform/os/sdl_start.h"
#include "runtime/log.h"

namespace nx::plat {

namespace {

// Held by sample_gamepads for a whole sample, so the slots and the scan time change only inside
// it.
std::mutex g_gamepad_lock;
SDL_GameController* g_gamepads[4] = {};  // under g_gamepad_lock
std::uint64_t g_last_scan_ms = 0;         // under g_gamepad_lock; 0 = scan now
// Set by the device watch, which may run on any thread that pumps, or inside our own
// update while we hold the lock: so it is a flag, not the lock.
std::atomic<bool> g_rescan{true};
// Each word packs a pending flag at bit 32, the low amplitude in bits 16..31 and the high one in
// bits 0..15; exchange(0) reads and clears it in one step.
std::atomic<std::uint64_t> g_pending_rumble[4];
bool g_previous_controller_state[16] = {};  // slot 0 at the previous sample

constexpr std::uint64_t kRumblePending = 1ull << 32;

// Only device additions and removals matter here; every other event passes untouched.
int device_watch(void*, SDL_Event* e) {
  switch (e->type) {
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
      g_rescan.store(true, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  return 1;
}

// Compares joystick instance ids, which stay fixed while a device is attached, unlike the device
// index rescan walks.
bool in_a_slot(SDL_JoystickID id) {
  for (SDL_GameController* c : g_gamepads)
    if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
  return false;
}

void rescan() {
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    // Skips devices SDL cannot treat as game controllers and those already open in a slot, so a
    // scan never opens a pad twice.
    if (!SDL_IsGameController(i) || in_a_slot(SDL_JoystickGetDeviceInstanceID(i))) continue;
    int slot = 0;
    while (slot < 4 && g_gamepads[slot]) ++slot;
    // With all four slots full, further devices wait for a freed slot and a later scan.
    if (slot == 4) return;
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (!c) continue;  // tried again at the next scan
    g_gamepads[slot] = c;
    const char* name = SDL_GameControllerName(c);
    log("hid: gamepad slot %zu connected: %s (type %d)", size_t(slot), name ? name : "Controller",
        int(SDL_GameControllerGetType(c)));
  }
}

void read_physical(SDL_GameController* c, bool in[16]) {
  // Entries 6 and 7 are the analog triggers, which have no button here: the loop leaves them false
  // and the axes fill them in after.
  static constexpr SDL_GameControllerButton kButtons[16] = {
      SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
      SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
      SDL_CONTROLLER_BUTTON_INVALID,   SDL_CONTROLLER_BUTTON_INVALID,    SDL_CONTROLLER_BUTTON_START,
      SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_LEFTSTICK,  SDL_CONTROLLER_BUTTON_RIGHTSTICK,
      SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
      SDL_CONTROLLER_BUTTON_DPAD_DOWN,
  };
  for (int i = 0; i < 16; ++i)
    in[i] = kButtons[i] != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(c, kButtons[i]);
  in[6] = trigger_pressed(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  in[7] = trigger_pressed(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
}

}  // namespace

bool gamepads_start() {
  // Background events keep pads readable while another window has the focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (!sdl_start(SDL_INIT_GAMECONTROLLER)) {
    log("hid: SDL gamepad input unavailable: %s", SDL_GetError());
    return false;
  }
  // State is read directly: per-change events would only fill the one queue.
  for (Uint32 t : {SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP,
                   SDL_JOYBATTERYUPDATED, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP,
                   SDL_CONTROLLERTOUCHPADDOWN, SDL_CONTROLLERTOUCHPADMOTION, SDL_CONTROLLERTOUCHPADUP,
                   SDL_CONTROLLERSENSORUPDATE})
    SDL_EventState(t, SDL_IGNORE);
  // The watch is the only route device changes take; g_rescan starts true, so the first sample
  // scans regardless.
  SDL_AddEventWatch(device_watch, nullptr);
  return true;
}

void request_rumble(int slot, std::uint16_t low, std::uint16_t high) {
  if (slot < 0 || slot > 3) return;
  // A later request overwrites an unsent one; the flag bit keeps a request with both amplitudes 0
  // (stop rumbling) pending.
  g_pending_rumble[slot].store(kRumblePending | std::uint64_t(low) << 16 | high, std::memory_order_relaxed);
}

void sample_gamepads(GamepadSample& out, const InputBindings& b) {
  std::lock_guard<std::mutex> lock(g_gamepad_lock);
  // Returns before touching SDL when gamepads_start never succeeded, leaving out as the caller
  // filled it.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
  // The joystick lock holds device state still while SDL_GameControllerUpdate refreshes it and the
  // rest of this sample reads it.
  SDL_LockJoysticks();
  SDL_GameControllerUpdate();
  for (size_t s = 0; s < 4; ++s) {
    // Pads SDL reports detached are closed and their slots emptied before the scan below, which
    // fills the lowest free slot first.
    if (!g_gamepads[s] || SDL_GameControllerGetAttached(g_gamepads[s])) continue;
    log("hid: gamepad slot %zu disconnected", s);
    SDL_GameControllerClose(g_gamepads[s]);
    g_gamepads[s] = nullptr;
  }
  std::uint64_t now = SDL_GetTicks64();
  bool any = false;
  for (SDL_GameController* c : g_gamepads) any |= c != nullptr;
  // A device event forces a scan now; otherwise scans repeat every 1000 ms with no pad and every
  // 2000 ms with one, e.g. last scan at 5000 ms with a pad: the next runs at 7000 ms.
  if (g_rescan.exchange(false, std::memory_order_relaxed)) g_last_scan_ms = 0;
  if (g_last_scan_ms == 0 || now - g_last_scan_ms >= (any ? 2000u : 1000u)) {
    // 0 means scan now, so a tick count of 0 is stored as 1.
    g_last_scan_ms = now ? now : 1;
    rescan();
  }
  for (int s = 0; s < 4; ++s) {
    // Each request is sent as a 250 ms pulse; one for an empty slot is cleared and dropped.
    std::uint64_t r = g_pending_rumble[s].exchange(0, std::memory_order_relaxed);
    if ((r & kRumblePending) && g_gamepads[s])
      SDL_GameControllerRumble(g_gamepads[s], Uint16(r >> 16), Uint16(r), 250);
  }
  for (int s = 0; s < 4; ++s) {
    SDL_GameController* c = g_gamepads[s];
    if (!c) continue;
    out.occupied[s] = true;
    const char* name = SDL_GameControllerName(c);
    out.name[s] = name ? name : "Controller";
    out.family[s] = pad_family(SDL_GameControllerGetType(c), SDL_GameControllerGetVendor(c), name);
    bool in[16];
    read_physical(c, in);
    if (s == 0) {
      // Only presses new since the last sample reach the menu, so a held button is captured once.
      if (pc_menu_open())
        for (int i = 0; i < 16; ++i)
          if (in[i] && !g_previous_controller_state[i]) pc_menu_capture_controller_button(i);
      // Updated even while the menu is closed, so a button already held when it opens is not
      // captured.
      for (int i = 0; i < 16; ++i) g_previous_controller_state[i] = in[i];
    }
    PadState& p = out.pad[s];
    p.buttons = bound_buttons(in, b.device[s]);
    p.lx = stick_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    // SDL's Y axes grow downward, so they are negated for PadState's y positive up; stick_value
    // has already raised -32768 to -32767, so the negation stays within range.
    p.ly = -stick_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    p.rx = stick_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
    p.ry = -stick_value(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  }
  SDL_UnlockJoysticks();
}

}  // namespace nx::plat
