#include "tests/input/virtual_pad.h"

#include <gtest/gtest.h>

namespace nx::test {

namespace {

int rumble_received(void* self, Uint16 low, Uint16 high) {
  static_cast<VirtualPad*>(self)->on_rumble(low, high);
  return 0;
}

}  // namespace

VirtualPad::VirtualPad(const char* name, std::uint16_t vendor, std::uint16_t product) : name_(name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name_.c_str();
  d.userdata = this;
  d.Rumble = rumble_received;
  int index = SDL_JoystickAttachVirtualEx(&d);
  if (index < 0) {
    ADD_FAILURE() << "cannot attach a virtual gamepad: " << SDL_GetError();
    return;
  }
  joystick_ = SDL_JoystickOpen(index);
  if (!joystick_) {
    ADD_FAILURE() << "cannot open the virtual gamepad: " << SDL_GetError();
    return;
  }
  id_ = SDL_JoystickInstanceID(joystick_);
  // Triggers rest at 0, not at half way.
  axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
}

VirtualPad::~VirtualPad() { detach(); }

void VirtualPad::on_rumble(int low, int high) {
  std::lock_guard<std::mutex> lock(mutex_);
  rumbles_.emplace_back(low, high);
}

std::vector<std::pair<int, int>> VirtualPad::rumbles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rumbles_;
}

bool VirtualPad::received(int low, int high) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& r : rumbles_)
    if (r.first == low && r.second == high) return true;
  return false;
}

void VirtualPad::button(SDL_GameControllerButton b, bool down) {
  SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
}

void VirtualPad::axis(SDL_GameControllerAxis a, int raw) { SDL_JoystickSetVirtualAxis(joystick_, a, Sint16(raw)); }

void VirtualPad::detach() {
  if (!joystick_) return;
  SDL_LockJoysticks();
  SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  SDL_UnlockJoysticks();
}

}  // namespace nx::test
