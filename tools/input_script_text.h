// The time-based input script's text and rules, apart from clocks, switches and files:
// the parser, the step that applies a script to a pad and the recorder's step.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/input/input.h"

namespace nx::plat {

// One timed press of the script.
struct ScriptPress {
  double start = 0;     // seconds since the first poll
  double duration = 0;  // seconds
  std::uint64_t bits = 0;
  std::int32_t x = 0, y = 0;  // left stick; 0 leaves the axis as it is
};

// The script's bounds: text past the first kScriptTextMax characters is not read, and
// presses past the first kScriptPressesMax are dropped.
constexpr std::size_t kScriptTextMax = 64 * 1024;
constexpr std::size_t kScriptPressesMax = 4096;

// "start:NAME:duration;..." with the 14 names; unreadable pieces and unknown names are
// skipped without a message.
std::vector<ScriptPress> parse_input_script(std::string_view text);

// ORs in the buttons of every press whose window holds `t`; a press's non-zero axes
// replace the pad's (the last active press in order wins).
void apply_input_script(const std::vector<ScriptPress>& script, double t, PadState& pad);

// The recorder's memory: when each named press began, or -1 while it is up.
struct RecordState {
  double down[14];
  RecordState();
};

// One poll seen by the recorder at `t`: presses that began are noted, and the text of
// every press that ended ("%.2f:%s:%.2f;", at least 0.05 s) is returned, in name order.
std::string record_input_step(RecordState& state, const PadState& pad, double t);

}  // namespace nx::plat
