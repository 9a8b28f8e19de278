#include "tools/test_pad.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/os/input/input.h"
#include "platform/os/input/virtual_gamepad.h"
#include "platform/os/plat.h"
#include "runtime/log.h"
#include "tools/test_pad_text.h"

namespace nx::launcher {

namespace {

std::vector<TestPadPress> g_script;
plat::VirtualGamepad* g_pad = nullptr;

}  // namespace

void test_pad_start() {
  const std::optional<std::string> text = plat::env("NX_TEST_PAD");
  if (!text || text->empty()) return;
  TestPadScript script = parse_test_pad(*text);
  for (const std::string& name : script.unknown) log("test pad: unknown button '%s'", name.c_str());
  g_script = std::move(script.presses);
  std::string status = "attached";
  g_pad = plat::virtual_gamepad_attach("Tessarine test pad", status);
  log("test pad: %s, %zu presses", status.c_str(), g_script.size());
}

void test_pad_frame(std::uint64_t frame) {
  if (!g_pad) return;
  std::vector<int> begun;
  const TestPadState s = test_pad_state(g_script, frame, &begun);
  for (int code : begun) log("test pad: frame %llu press %d", (unsigned long long)frame, code);
  plat::virtual_gamepad_send(g_pad, s.buttons, s.left_x, s.left_y, s.left_trigger, s.right_trigger);
  // This frame's read sees the state just sent: left to the poller's own turn, a press of
  // two frames could come and go unseen while a loaded machine kept the poller waiting.
  plat::sample_players_now();
}

}  // namespace nx::launcher
