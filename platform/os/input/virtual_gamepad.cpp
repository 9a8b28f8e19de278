/*
 * Attaches an SDL virtual joystick and pushes scripted state into it. The opaque VirtualGamepad
 * handle is the opened SDL_Joystick pointer itself, so attach must succeed before send. Send
 * writes buttons and axes, then updates SDL's joystick state under its lock, so the poller sees
 * them on its next sample.
 */
#include "platform/os/input/virtual_gamepad.h"

#include <SDL2/SDL.h>

#include "platform/os/sdl_start.h"

namespace nx::plat {

namespace {

// No separate object exists behind the handle; this cast undoes the one in virtual_gamepad_attach.
SDL_Joystick* joystick_of(VirtualGamepad* pad) { return reinterpret_cast<SDL_Joystick*>(pad); }

}  // namespace

VirtualGamepad* virtual_gamepad_attach(const char* name, std::string& error) {
  sdl_start(SDL_INIT_GAMECONTROLLER);
  SDL_VirtualJoystickDesc d{};
  // SDL2's description carries a version number, not its size.
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 26;
  d.name = name;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (!j) {
    error = SDL_GetError();
    return nullptr;
  }
  return reinterpret_cast<VirtualGamepad*>(j);
}

void virtual_gamepad_send(VirtualGamepad* pad, const bool buttons[26], std::int16_t left_x, std::int16_t left_y,
                          std::int16_t left_trigger, std::int16_t right_trigger) {
  SDL_Joystick* j = joystick_of(pad);
  // A null handle, as from a failed attach, sends nothing.
  if (!j) return;
  for (int b = 0; b < 26; ++b) SDL_JoystickSetVirtualButton(j, b, buttons[b] ? 1 : 0);
  // Axes 2 and 3 are never written here.
  SDL_JoystickSetVirtualAxis(j, 0, left_x);
  SDL_JoystickSetVirtualAxis(j, 1, left_y);
  SDL_JoystickSetVirtualAxis(j, 4, left_trigger);
  SDL_JoystickSetVirtualAxis(j, 5, right_trigger);
  // As the poller's own update runs: under the joystick lock.
  SDL_LockJoysticks();
  SDL_JoystickUpdate();
  SDL_UnlockJoysticks();
}

}  // namespace nx::plat
