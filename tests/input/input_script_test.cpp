// The time-based input script's text, windows and recorder steps, and the scripted test
// pad's text and frames, without clocks, files or devices.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/os/input/input.h"
#include "tools/input_script.h"
#include "tools/input_script_text.h"
#include "tools/test_pad_text.h"

namespace nx::plat {
namespace {

// Each piece is start:name:duration, split on ';'; in the first case "1.5:A:0.25" gives start 1.5,
// duration 0.25 and bit 0x1, and RIGHT gives bit 0x4000 with x at 32767.
TEST(InputScriptText, PiecesNamesAndNumbers) {
  struct Case {
    const char* text;
    std::vector<ScriptPress> want;
  } cases[] = {
      {"1.5:A:0.25;3:RIGHT:2", {{1.5, 0.25, 0x1, 0, 0}, {3, 2, 0x4000, 32767, 0}}},
      {"2:A+B:1;2:a:1;2: A:1;2:A :1", {}},  // one exact upper-case name a piece
      {"2:A:1:x", {{2, 1, 0x1, 0, 0}}},      // the duration ends where the number does
      {"x:B:1", {{0, 1, 0x2, 0, 0}}},        // an unreadable start is 0
      {" 4:UP: 0.5junk", {{4, 0.5, 0x2000, 0, 32767}}},
      {"1:B;B;;:DOWN:;", {{0, 0, 0x8000, 0, -32767}}},  // fewer than two ':' skipped
      {"0:LEFT:1;0:ZL:1;0:ZR:1;0:L:1;0:R:1;0:PLUS:1;0:MINUS:1;0:X:1;0:Y:1",
       {{0, 1, 0x1000, -32767, 0}, {0, 1, 0x100, 0, 0}, {0, 1, 0x200, 0, 0}, {0, 1, 0x40, 0, 0}, {0, 1, 0x80, 0, 0},
        {0, 1, 0x400, 0, 0}, {0, 1, 0x800, 0, 0}, {0, 1, 0x4, 0, 0}, {0, 1, 0x8, 0, 0}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptPress> got = parse_input_script(c.text);
    // The size check is an ASSERT so the field loop below never indexes past the shorter vector.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].start, c.want[i].start) << c.text << " #" << i;
      EXPECT_EQ(got[i].duration, c.want[i].duration) << c.text << " #" << i;
      EXPECT_EQ(got[i].bits, c.want[i].bits) << c.text << " #" << i;
      EXPECT_EQ(got[i].x, c.want[i].x) << c.text << " #" << i;
      EXPECT_EQ(got[i].y, c.want[i].y) << c.text << " #" << i;
    }
  }
}

// Two bounds apply: the press count stops at kScriptPressesMax, and a piece that reaches past
// kScriptTextMax characters is dropped whole.
TEST(InputScriptText, BoundedTextAndPresses) {
  std::string many;
  for (size_t i = 0; i < kScriptPressesMax + 10; ++i) many += "1:A:1;";
  EXPECT_EQ(parse_input_script(many).size(), kScriptPressesMax);
  // kScriptTextMax - 2 spaces plus the five characters of "1:A:1" run three past the bound, so
  // nothing parses; the kScriptTextMax - 8 semicolons plus five end three short of it, so that
  // press is kept.
  std::string long_text(kScriptTextMax - 2, ' ');
  EXPECT_EQ(parse_input_script(long_text + "1:A:1").size(), 0u) << "the piece reaches past the bound";
  EXPECT_EQ(parse_input_script(long_text + ";1:A:1").size(), 0u);
  EXPECT_EQ(parse_input_script(std::string(kScriptTextMax - 8, ';') + "1:A:1").size(), 1u);
}

TEST(InputScriptText, WindowsAccumulateAndTheLastAxisWins) {
  // The windows are half-open, [start, start + duration): LEFT covers 0 to 2 and RIGHT covers 1 to
  // 2, so at t = 1 both bits are set and lx is RIGHT's 32767, the later piece; at 2.0 both have
  // ended.
  const std::vector<ScriptPress> s = parse_input_script("0:LEFT:2;1:RIGHT:1;5:A:0;5:B:-1;6:UP:1");
  struct Case {
    double t;
    PadState want;
  } cases[] = {
      {0.0, {0x1000 | 0x10, -32767, 99, 0, 0}},
      {1.0, {0x1000 | 0x4000 | 0x10, 32767, 99, 0, 0}},
      {1.999, {0x1000 | 0x4000 | 0x10, 32767, 99, 0, 0}},
      {2.0, {0x10, 5, 99, 0, 0}},
      {5.0, {0x10, 5, 99, 0, 0}},  // durations 0 and -1 never apply
      {6.5, {0x2000 | 0x10, 5, 32767, 0, 0}},
      {-1.0, {0x10, 5, 99, 0, 0}},
  };
  for (const Case& c : cases) {
    // The pad is rebuilt each case so no case sees another's result; the script ORs its bits over
    // 0x10 and replaces an axis only while a press sets it, which is why lx falls back to 5 and ly
    // stays 99.
    PadState pad{0x10, 5, 99, 0, 0};  // the player's own button and stick stay
    apply_input_script(s, c.t, pad);
    EXPECT_EQ(pad, c.want) << "t = " << c.t << ": " << std::hex << pad.buttons << std::dec << " " << pad.lx << " "
                           << pad.ly;
  }
}

// Each step returns the text of presses that ended at that time; a press shorter than 0.05 s is
// written as 0.05, as the 20 ms tap from 4.00 shows.
TEST(InputScriptText, RecorderWritesEndedPressesWithAMinimum) {
  RecordState r;
  EXPECT_EQ(record_input_step(r, {0x2, 0, 0, 0, 0}, 4.0), "");
  EXPECT_EQ(record_input_step(r, {0, 0, 0, 0, 0}, 4.02), "4.00:B:0.05;") << "a 20 ms tap";
  EXPECT_EQ(record_input_step(r, {0, 0, 0, 0, 0}, 4.5), "");
  EXPECT_EQ(record_input_step(r, {0, -32767, 0, 0, 0}, 2.0), "");
  EXPECT_EQ(record_input_step(r, {0x1, -32767, 0, 0, 0}, 3.0), "");
  // A and LEFT both end at 3.5, and the text lists them alphabetically by name, not by start time.
  EXPECT_EQ(record_input_step(r, {0, 0, 0, 0, 0}, 3.5), "3.00:A:0.50;2.00:LEFT:1.50;") << "in name order";
  // Half way: -0x3fff is not a direction, -0x4000 is; the d-pad bit alone is one too.
  EXPECT_EQ(record_input_step(r, {0, -0x3fff, 0x3fff, 0, 0}, 5.0), "");
  EXPECT_EQ(record_input_step(r, {0, 0, 0, 0, 0}, 6.0), "");
  EXPECT_EQ(record_input_step(r, {0, -0x4000, 0x4000, 0, 0}, 7.0), "");
  // At 8.0 the stick returns to centre, so LEFT and UP, both held since 7.00, end at 1.00, while
  // the d-pad bit 0x8000 starts DOWN.
  EXPECT_EQ(record_input_step(r, {0x8000, 0, 0, 0, 0}, 8.0), "7.00:LEFT:1.00;7.00:UP:1.00;");
  EXPECT_EQ(record_input_step(r, {0, 0, 0x4000, 0, 0}, 9.0), "8.00:DOWN:1.00;");
  // The clock moves back from 9.0 to 8.5, which would give a negative length; the 0.05 minimum is
  // written instead.
  EXPECT_EQ(record_input_step(r, {0, 0, 0, 0, 0}, 8.5), "9.00:UP:0.05;") << "an earlier time still writes 0.05";
}

// Run without the switches: the pad comes back as it went in.
TEST(InputScript, NeitherSwitchLeavesThePad) {
  PadState pad{0x123, 1, -2, 3, -4};
  input_script(pad);
  EXPECT_EQ(pad, (PadState{0x123, 1, -2, 3, -4}));
}

}  // namespace
}  // namespace nx::plat

namespace nx::launcher {
namespace {

// Pieces are frame:name[:count], with end = first + count and a count of 6 when absent (3:south
// ends at 9, 30:down at 36); names must match exactly, unknown names are collected, and pieces
// without a colon are skipped silently.
TEST(TestPadText, PiecesNamesAndCounts) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::vector<TestPadPress> want;
    std::vector<std::string> unknown;
  } cases[] = {
      {"3:south;5:stick-right:4;7:zl:2;9:jump", {{3, 9, 0}, {5, 9, -2}, {7, 9, 100}}, {"jump"}},
      {"30:down;40:south;100:stick-right:20", {{30, 36, 12}, {40, 46, 0}, {100, 120, -2}}, {}},
      {"10:south:0;nocolon;;x:east", {{10, 10, 0}, {0, 6, 1}}, {}},
      {"10:south:18446744073709551615", {{10, kLast, 0}}, {}},
      {"18446744073709551615:north:3", {{kLast, kLast, 3}}, {}},
      {"99999999999999999999:west", {{kLast, kLast, 2}}, {}},  // strtoull's overflow
      {"1:South;2: south;3:SOUTH:1", {}, {"South", " south", "SOUTH"}},
      {"1:up;1:down;1:left;1:right;1:l;1:r;1:start;1:back;1:zr;1:stick-left;1:stick-up;1:stick-down;1:west;1:north;"
       "1:east",
       {{1, 7, 11}, {1, 7, 12}, {1, 7, 13}, {1, 7, 14}, {1, 7, 9}, {1, 7, 10}, {1, 7, 6}, {1, 7, 4}, {1, 7, 101},
        {1, 7, -1}, {1, 7, -3}, {1, 7, -4}, {1, 7, 2}, {1, 7, 3}, {1, 7, 1}},
       {}},
  };
  for (const Case& c : cases) {
    TestPadScript s = parse_test_pad(c.text);
    EXPECT_EQ(s.unknown, c.unknown) << c.text;
    ASSERT_EQ(s.presses.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < s.presses.size(); ++i) {
      EXPECT_EQ(s.presses[i].first, c.want[i].first) << c.text << " #" << i;
      EXPECT_EQ(s.presses[i].end, c.want[i].end) << c.text << " #" << i;
      EXPECT_EQ(s.presses[i].code, c.want[i].code) << c.text << " #" << i;
    }
  }
  std::string many;
  // Every round adds one known and one unknown name, so both lists hit the cap together.
  for (size_t i = 0; i < kTestPadPressesMax + 5; ++i) many += "1:south;1:jump;";
  TestPadScript s = parse_test_pad(many);
  EXPECT_EQ(s.presses.size(), kTestPadPressesMax);
  EXPECT_LE(s.unknown.size(), kTestPadPressesMax);
}

TEST(TestPadText, FramesTriggersAndSticks) {
  // stick-left covers frames 10 to 19, but stick-right from 15 overrides it, so x is -32767 only
  // on frames 10 to 14; 0:jump is unknown and never appears in begun.
  const auto presses = parse_test_pad("10:stick-left:10;15:stick-right:10;20:zl:30;1:south;0:jump").presses;
  for (std::uint64_t f = 0; f < 60; ++f) {
    std::vector<int> begun;
    const TestPadState s = test_pad_state(presses, f, &begun);
    const int x = f >= 15 && f < 25 ? 32767 : f >= 10 && f < 15 ? -32767 : 0;
    EXPECT_EQ(s.left_x, x) << "frame " << f;
    EXPECT_EQ(s.left_y, 0);
    // A trigger reads 32767 while pressed and -32768 when released, the low end of its range.
    EXPECT_EQ(s.left_trigger, f >= 20 && f < 50 ? 32767 : -32768) << "frame " << f << ": released reads 0";
    EXPECT_EQ(s.right_trigger, -32768);
    EXPECT_EQ(s.buttons[0], f >= 1 && f < 7) << "frame " << f;
    for (int b = 1; b < 26; ++b) EXPECT_FALSE(s.buttons[b]);
    std::vector<int> want;
    if (f == 1) want = {0};
    if (f == 10) want = {-1};
    if (f == 15) want = {-2};
    // begun holds the codes of presses whose first frame is f, and nothing on other frames.
    if (f == 20) want = {100};
    EXPECT_EQ(begun, want) << "frame " << f;
  }
  // The end is exclusive, so with first 10 and the end saturated at the maximum, the frame just
  // below it still reads pressed.
  EXPECT_TRUE(test_pad_state(parse_test_pad("10:south:18446744073709551615").presses, ~0ull - 1).buttons[0])
      << "a saturated end holds to the last frame";
}

}  // namespace
}  // namespace nx::launcher
