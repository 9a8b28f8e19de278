/*
 * Turns the NX_TEST_PAD text into a bounded list of timed presses, each a half-open frame range
 * with a code from kButtons. test_pad_state then answers, for any frame, which buttons, triggers
 * and stick pushes those presses hold and which presses begin there.
 */
#include "tools/test_pad_text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace nx::launcher {

namespace {

struct Button {
  const char* name;
  int code;
};

// Codes 0-25 are gamepad button indices; 100 and 101 the trigger axes; -1 to -4 full
// left-stick pushes.
constexpr Button kButtons[18] = {
    {"south", 0},       {"east", 1},         {"west", 2},      {"north", 3},       {"up", 11},
    {"down", 12},       {"left", 13},        {"right", 14},    {"l", 9},           {"r", 10},
    {"start", 6},       {"back", 4},         {"zl", 100},      {"zr", 101},        {"stick-left", -1},
    {"stick-right", -2}, {"stick-up", -3},   {"stick-down", -4},
};

// The press length in frames when a piece has no second colon: "10:zl" holds the left trigger for
// frames 10 through 15.
constexpr std::uint64_t kDefaultCount = 6;

}  // namespace

TestPadScript parse_test_pad(std::string_view text) {
  // Pieces without a colon are skipped; strtoull reads the frame from the piece's start, so a
  // piece with no leading digits presses from frame 0. Names match kButtons exactly and
  // case-sensitively.
  text = text.substr(0, std::min(text.size(), kTestPadTextMax));
  TestPadScript out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string piece(text.substr(at, end - at));
    at = end + 1;
    const size_t c1 = piece.find(':');
    if (c1 == std::string::npos) continue;
    const size_t c2 = piece.find(':', c1 + 1);
    const std::string name = piece.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    const std::uint64_t first = std::strtoull(piece.c_str(), nullptr, 10);
    const std::uint64_t count =
        c2 == std::string::npos ? kDefaultCount : std::strtoull(piece.c_str() + c2 + 1, nullptr, 10);
    const Button* b =
        std::find_if(std::begin(kButtons), std::end(kButtons), [&](const Button& k) { return name == k.name; });
    if (b == std::end(kButtons)) {
      if (out.unknown.size() < kTestPadPressesMax) out.unknown.push_back(name);
      continue;
    }
    if (out.presses.size() >= kTestPadPressesMax) continue;
    // A count that reaches past the last frame holds the press from its first on.
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    // Example: "30:south:2" gives first 30, end 32; a count of 2^64-1 from frame 10 saturates end
    // at the maximum instead of wrapping to 9.
    out.presses.push_back({first, count > last - first ? last : first + count, b->code});
  }
  return out;
}

// Presses are checked in list order, so when two held presses push the same stick axis the later
// one's value wins; a count of 0 makes end equal first, so that press is never held or reported as
// begun.
TestPadState test_pad_state(const std::vector<TestPadPress>& presses, std::uint64_t frame, std::vector<int>* begun) {
  TestPadState s;
  for (const TestPadPress& p : presses) {
    if (frame < p.first || frame >= p.end) continue;
    if (p.code >= 0 && p.code < 26) s.buttons[p.code] = true;
    switch (p.code) {
      case 100: s.left_trigger = 32767; break;
      case 101: s.right_trigger = 32767; break;
      case -1: s.left_x = -32767; break;
      case -2: s.left_x = 32767; break;
      case -3: s.left_y = -32767; break;
      case -4: s.left_y = 32767; break;
      default: break;
    }
    if (begun && frame == p.first) begun->push_back(p.code);
  }
  return s;
}

}  // namespace nx::launcher
