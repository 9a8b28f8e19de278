// The input script, the recorder and the scripted test pad on the real poller with
// virtual gamepads. Their switches are read once: every test here is an entry of its own
// with its switch, data folder and log set (tests.cmake).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nvn/frame_timing.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"
#include "tests/support/wait.h"
#include "tools/test_pad.h"

namespace nx::plat {
namespace {

using nx::test::VirtualPad;
using nx::test::wait_until;

PadState read0() {
  PadState p;
  read_pad_player(0, p);
  return p;
}

std::string record_path() { return data_root() + "/input_record.txt"; }
// The file as it stands, after one more poll (the recorder runs in the polls).
std::string record_text() {
  read0();
  return test::file_exists(record_path()) ? test::read_file(record_path()) : std::string("(no file)");
}

bool slot0_named(const char* name) { return sample_players().name[0] == name; }

// Polls player 0 until `seconds` have passed on the monotonic clock: how long a press is
// held, not a deadline.
void hold_for(double seconds) {
  const std::uint64_t end = monotonic_ns() + std::uint64_t(seconds * 1e9);
  while (monotonic_ns() < end) {
    read0();
    sleep_ns(2'000'000);
  }
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// NX_INPUT_RECORD=1: what the player pressed is written as script text, which replays.
TEST(InputRecordSwitch, WritesPressesThatReplay) {
  sample_players();
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return slot0_named("Pad"); }));
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  ASSERT_TRUE(wait_until([] { return read0().buttons == 0x3; }));
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  ASSERT_TRUE(wait_until([] { return read0().buttons == 0x2; }));
  hold_for(0.5);
  pad.button(SDL_CONTROLLER_BUTTON_B, false);
  ASSERT_TRUE(wait_until([] { return record_text().find(":B:") != std::string::npos; })) << record_text();
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
  ASSERT_TRUE(wait_until([] { return read0().lx == -32767; }));
  hold_for(0.3);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  ASSERT_TRUE(wait_until([] { return record_text().find(":LEFT:") != std::string::npos; })) << record_text();

  // Two threads poll while a button is let go: the press ends once.
  pad.button(SDL_CONTROLLER_BUTTON_Y, true);
  ASSERT_TRUE(wait_until([] { return read0().buttons == 0x8; }));
  std::atomic<bool> stop{false};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 2; ++i)
    pollers.emplace_back([&] {
      while (!stop.load()) read0();
    });
  pad.button(SDL_CONTROLLER_BUTTON_Y, false);
  EXPECT_TRUE(wait_until([] { return record_text().find(":Y:") != std::string::npos; })) << record_text();
  hold_for(0.1);
  stop = true;
  for (auto& t : pollers) t.join();

  const std::string text = record_text();
  EXPECT_EQ(count_of(text, ":Y:"), 1u) << text;
  EXPECT_EQ(count_of(text, ":A:"), 1u) << text;
  EXPECT_EQ(count_of(text, ":B:"), 1u) << text;
  EXPECT_EQ(count_of(text, "\n"), 0u) << text;
  const std::regex entry(R"(^(\d+\.\d\d:(A|B|LEFT|Y):\d+\.\d\d;)+$)");
  EXPECT_TRUE(std::regex_match(text, entry)) << text;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"((\d+\.\d\d):B:(\d+\.\d\d);)"))) << text;
  EXPECT_GE(std::stod(m[2]), 0.45) << text;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"((\d+\.\d\d):LEFT:(\d+\.\d\d);)"))) << text;
  EXPECT_GE(std::stod(m[2]), 0.25) << text;

  // The file's text as another process's script: it presses B, then pushes left.
  test::ChildResult r = test::run_child(NX_INPUT_TEST_PATH, {"--gtest_filter=InputScriptReplay.*"},
                                        {"NX_INPUT_SCRIPT=" + text, "-NX_INPUT_RECORD", "NX_TEST_REPLAYING=1",
                                         "NX_LOG=" + data_root() + "/replay.log"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// Run by the test above in a child process with the recording as NX_INPUT_SCRIPT.
TEST(InputScriptReplay, ShowsTheRecordedPresses) {
  if (!env("NX_TEST_REPLAYING")) GTEST_SKIP() << "run by InputRecordSwitch.WritesPressesThatReplay";
  EXPECT_TRUE(wait_until([] { return (read0().buttons & 0x2) != 0; }));
  EXPECT_TRUE(wait_until([] {
    const PadState p = read0();
    return p.lx == -32767 && (p.buttons & 0x1000) && !(p.buttons & 0x2);
  }));
}

// NX_INPUT_RECORD=0 or a path: this recorder writes nothing.
TEST(InputRecordOff, WritesNoFile) {
  std::remove(record_path().c_str());
  sample_players();
  VirtualPad pad("Pad");
  ASSERT_TRUE(wait_until([] { return slot0_named("Pad"); }));
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  ASSERT_TRUE(wait_until([] { return read0().buttons == 0x1; }));
  hold_for(0.1);
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  ASSERT_TRUE(wait_until([] { return read0().buttons == 0; }));
  hold_for(0.1);
  EXPECT_FALSE(test::file_exists(record_path()));
}

// NX_INPUT_SCRIPT with wide windows: A always, B never.
TEST(InputScriptSwitch, WideWindows) {
  for (int i = 0; i < 50; ++i) {
    const PadState p = read0();
    EXPECT_EQ(p.buttons, 0x1u);
  }
}

}  // namespace
}  // namespace nx::plat

namespace nx::launcher {
namespace {

using nx::plat::PadState;
using nx::test::wait_until;

PadState read0() {
  PadState p;
  plat::read_pad_player(0, p);
  return p;
}

// Steps the launcher frames; player 0 reads each frame's pad right after its send, as the
// launcher's frame does, with no wait for the poller: a press of two frames the reads
// missed would be lost to the launcher.
void expect_frames(std::uint64_t from, std::uint64_t to, const std::function<PadState(std::uint64_t)>& want) {
  for (std::uint64_t f = from; f < to; ++f) {
    test_pad_frame(f);
    const PadState got = read0(), w = want(f);
    EXPECT_TRUE(got == w) << "frame " << f << ": buttons " << std::hex << got.buttons << std::dec << " left x "
                          << got.lx;
  }
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// NX_TEST_PAD="3:south;5:stick-right:4;7:zl:2;9:jump".
TEST(TestPadSwitch, PressesTravelThePoller) {
  plat::sample_players();
  test_pad_start();
  ASSERT_TRUE(wait_until([] { return plat::sample_players().name[0] == "Tessarine test pad"; }));
  const std::string log = test::run_log();
  EXPECT_TRUE(has(log, "test pad: unknown button 'jump'")) << log;
  EXPECT_TRUE(has(log, "test pad: attached, 3 presses")) << log;
  expect_frames(0, 12, [](std::uint64_t f) {
    PadState p;
    if (f >= 3) p.buttons |= 0x1;                // south is A, frames 3-8
    if (f >= 9) p.buttons &= ~0x1ull;
    if (f >= 5 && f < 9) p.lx = 32767;           // stick-right
    if (f >= 7 && f < 9) p.buttons |= 0x100;     // ZL; never ZR, nor ZL when released
    return p;
  });
  const std::string after = test::run_log();
  for (const char* line : {"test pad: frame 3 press 0", "test pad: frame 5 press -2", "test pad: frame 7 press 100"})
    EXPECT_TRUE(has(after, line)) << line << "\n" << after;
  EXPECT_FALSE(has(after, "test pad: frame 4 ")) << after;
}

// NX_TEST_PAD="10:stick-left:10;15:stick-right:10".
TEST(TestPadSwitch, TheLaterPushWins) {
  plat::sample_players();
  test_pad_start();
  ASSERT_TRUE(wait_until([] { return plat::sample_players().name[0] == "Tessarine test pad"; }));
  expect_frames(8, 27, [](std::uint64_t f) {
    PadState p;
    if (f >= 10 && f < 15) p.lx = -32767;
    if (f >= 15 && f < 25) p.lx = 32767;
    return p;
  });
}

// NX_TEST_PAD unset (the discovered entry): no device, no SDL, no line. SDL stays as
// it was: not started in a process of its own, started by earlier tests when run whole.
TEST(TestPad, UnsetDoesNothing) {
  if (plat::env("NX_TEST_PAD")) GTEST_SKIP() << "NX_TEST_PAD is set";
  const std::uint64_t lines = ft::g_counter[10].load();
  const Uint32 sdl = SDL_WasInit(0);
  test_pad_start();
  test_pad_frame(0);
  test_pad_frame(1);
  EXPECT_EQ(SDL_WasInit(0), sdl);
  EXPECT_EQ(ft::g_counter[10].load(), lines);
}

}  // namespace
}  // namespace nx::launcher
