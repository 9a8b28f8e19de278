// The scripted test pad's text (NX_TEST_PAD, "frame:name[:count];...") and the state of
// its virtual gamepad in a launcher frame, apart from SDL and the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::launcher {

struct TestPadPress {
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // exclusive; saturates rather than wrapping
  int code = 0;           // a gamepad button 0-25, 100/101 a trigger, -1..-4 a stick push
};

struct TestPadScript {
  std::vector<TestPadPress> presses;
  std::vector<std::string> unknown;  // names matching no button, in text order
};

// Bounds: text past the first kTestPadTextMax characters is not read; presses and
// unknown names past kTestPadPressesMax each are dropped.
constexpr std::size_t kTestPadTextMax = 64 * 1024;
constexpr std::size_t kTestPadPressesMax = 4096;

TestPadScript parse_test_pad(std::string_view text);

// What the virtual gamepad holds in one frame: everything released but the presses
// whose frames hold it. Triggers and sticks are raw SDL axis values.
struct TestPadState {
  bool buttons[26] = {};
  std::int16_t left_x = 0, left_y = 0;
  std::int16_t left_trigger = -32768, right_trigger = -32768;  // -32768 reads as released
};

// The state in `frame`; the codes of the presses that begin in it go to `begun`.
TestPadState test_pad_state(const std::vector<TestPadPress>& presses, std::uint64_t frame,
                            std::vector<int>* begun = nullptr);

}  // namespace nx::launcher
