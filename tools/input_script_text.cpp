/*
 * Turns script text of the form "start:NAME:duration;" into timed presses, lays the presses that
 * are active at a given time over a pad, and turns a run of pad polls back into the same text. The
 * kNames table ties each name to its button bit and stick values, and both the parser and the
 * recorder use it. The recorder keeps one start time per name in a RecordState, whose constructor
 * sets every entry to -1 before the first step.
 */
#include "tools/input_script_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nx::plat {

namespace {

// One script name: its button bit and the left-stick values it forces, where 0 leaves that axis
// alone.
struct Name {
  const char* name;
  std::uint64_t bit;
  std::int32_t x, y;
};

// Shared by the parser and the recorder; the four directions are the d-pad bit and a
// full left-stick deflection together.
constexpr Name kNames[14] = {
    {"A", 0x1, 0, 0},         {"B", 0x2, 0, 0},          {"X", 0x4, 0, 0},       {"Y", 0x8, 0, 0},
    {"L", 0x40, 0, 0},        {"R", 0x80, 0, 0},         {"ZL", 0x100, 0, 0},    {"ZR", 0x200, 0, 0},
    {"PLUS", 0x400, 0, 0},    {"MINUS", 0x800, 0, 0},    {"LEFT", 0x1000, -32767, 0},
    {"RIGHT", 0x4000, 32767, 0}, {"UP", 0x2000, 0, 32767}, {"DOWN", 0x8000, 0, -32767},
};

constexpr std::int32_t kHalf = 0x3fff;

}  // namespace

std::vector<ScriptPress> parse_input_script(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kScriptTextMax));
  std::vector<ScriptPress> out;
  size_t at = 0;
  // Each piece runs up to the next ';' or the end of the text; reading stops once
  // kScriptPressesMax presses are kept, even if text remains.
  while (at < text.size() && out.size() < kScriptPressesMax) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    const size_t c1 = piece.find(':');
    // A piece without two colons is skipped. For example, "1.5:A:0.25" gives start 1.5, bits 0x1
    // and duration 0.25, and "2:LEFT:1" gives bit 0x1000 with x -32767.
    if (c1 == std::string_view::npos) continue;
    const size_t c2 = piece.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view name = piece.substr(c1 + 1, c2 - c1 - 1);
    // Names must match exactly, case included, so "a" is skipped.
    const Name* n = std::find_if(std::begin(kNames), std::end(kNames), [&](const Name& k) { return name == k.name; });
    if (n == std::end(kNames)) continue;
    // atof wants terminated text; the duration runs to the end of the piece.
    const std::string start(piece.substr(0, c1)), duration(piece.substr(c2 + 1));
    // atof returns 0 for text that is not a number, so "x:A:1" becomes a press at 0 s.
    out.push_back({std::atof(start.c_str()), std::atof(duration.c_str()), n->bit, n->x, n->y});
  }
  return out;
}

void apply_input_script(const std::vector<ScriptPress>& script, double t, PadState& pad) {
  for (const ScriptPress& p : script) {
    // The window is half-open, so a press at 1.5 lasting 0.25 holds for 1.5 <= t < 1.75; a
    // duration of zero or less never holds.
    if (!(p.start <= t && t < p.start + p.duration)) continue;
    pad.buttons |= p.bits;
    if (p.x != 0) pad.lx = p.x;
    if (p.y != 0) pad.ly = p.y;
  }
}

RecordState::RecordState() { std::fill(std::begin(down), std::end(down), -1.0); }

std::string record_input_step(RecordState& state, const PadState& pad, double t) {
  std::uint64_t effective = pad.buttons;
  // A stick pushed beyond half way counts as its d-pad direction.
  if (pad.lx < -kHalf) effective |= 0x1000;
  if (pad.lx > kHalf) effective |= 0x4000;
  if (pad.ly > kHalf) effective |= 0x2000;
  if (pad.ly < -kHalf) effective |= 0x8000;
  std::string out;
  for (size_t i = 0; i < 14; ++i) {
    double& down = state.down[i];
    if (effective & kNames[i].bit) {
      // A negative entry means the button is up; the first poll that sees it down stores t as the
      // press start.
      if (down < 0) down = t;
    } else if (down >= 0) {
      char entry[96];
      // The length is floored at 0.05 s, so a press seen on one poll only still gets a positive
      // duration: down at 2.00 and up at 2.01 gives "2.00:A:0.05;".
      std::snprintf(entry, sizeof entry, "%.2f:%s:%.2f;", down, kNames[i].name, std::max(t - down, 0.05));
      out += entry;
      down = -1.0;
    }
  }
  return out;
}

}  // namespace nx::plat
