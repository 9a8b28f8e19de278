// SDL virtual gamepads for the input poller's tests: attached to SDL's controller list
// like real devices, set from the test, and recording the rumble they receive.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nx::test {

class VirtualPad {
 public:
  // vendor/product pick SDL's controller type (0/0: the virtual type).
  explicit VirtualPad(const char* name, std::uint16_t vendor = 0, std::uint16_t product = 0);
  ~VirtualPad();
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool attached() const { return joystick_ != nullptr; }
  void button(SDL_GameControllerButton b, bool down);
  // The raw virtual value; a trigger then reads (raw + 32768) / 2.
  void axis(SDL_GameControllerAxis a, int raw);
  void detach();

  // Every rumble the device received (SDL itself sends the stop when a pulse ends).
  std::vector<std::pair<int, int>> rumbles() const;
  bool received(int low, int high) const;
  void on_rumble(int low, int high);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, int>> rumbles_;
  std::string name_;
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

}  // namespace nx::test
