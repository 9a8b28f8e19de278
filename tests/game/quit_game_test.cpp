// Quit Game over the synthetic game's pause-result and title-wait sites. The quitting
// runs are children: this program again, in QuitChild with NX_QUIT_CHILD set.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "game/quit_game.h"
#include "platform/os/input/input.h"
#include "platform/os/plat.h"
#include "services/hle_hid.h"
#include "tests/game/guest_sites_fixture.h"
#include "tests/input/virtual_pad.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::orbel {
namespace {

using namespace game::test_sites;

// A pause-menu result record naming `name`: {name address}.
u64 result_record(const char* name) {
  // 64-byte block: a u64 at offset 0 points at the name copied to offset 16, so a name of up to 47
  // characters fits.
  const u64 block = kernel_alloc(64, 16);
  std::strcpy(reinterpret_cast<char*>(block + 16), name);
  *reinterpret_cast<u64*>(block) = block + 16;
  return block;
}

// Runs this same test binary again through /proc/self/exe, limited to QuitChild.*; NX_QUIT_CHILD
// selects the mode, and the caller's variables come first.
test::ChildResult child(const std::string& mode, const std::vector<std::string>& env = {}) {
  std::vector<std::string> e = env;
  e.push_back("NX_QUIT_CHILD=" + mode);
  e.push_back("-NX_DATA_ROOT");
  return test::run_child(std::filesystem::read_symlink("/proc/self/exe").string(), {"--gtest_filter=QuitChild.*"}, e);
}

TEST(QuitGame, OtherResultsRunTheGamesFunction) {
  // log_text goes through load_synthetic_game, so the game is loaded before its table is read.
  log_text();
  const HostFn pause = entry_at("orbel_pause_result");
  install_quit_game(quit_sites());
  EXPECT_NE(entry_at("orbel_pause_result"), pause);
  const std::string text = log_text();
  EXPECT_NE(text.find("menu: Quit Game hooked on the pause menu (1.0.0 at main+"), std::string::npos);
  EXPECT_NE(text.find("menu: Quit Game hooked on the title screen (1.0.0 at main+"), std::string::npos);
  // Anything but "QuitToDesktop" falls through to the game's own function, which returns 7: a near
  // name, an empty name, a null record and the address 0x10 alike.
  for (u64 record : {result_record("Resume"), result_record("QuitToDesktopX"), result_record(""), u64(0), u64(0x10)})
    EXPECT_EQ(call_guest("orbel_pause_result", 0, record), 7u) << "record " << record;
  // Nothing held: the title screen's own step runs.
  u64& waits = *reinterpret_cast<u64*>(sym("orbel_title_waits"));
  const u64 before = waits;
  EXPECT_EQ(call_guest("orbel_title_wait"), 1u);
  EXPECT_EQ(waits, before + 1);
  EXPECT_NE(log_text().find("menu: the title screen is up (hold Minus to quit)"), std::string::npos);
}

TEST(QuitGame, PauseMenuQuitEndsTheProgram) {
  test::TempDir dir;
  // A quit ends the child with code 0 from inside the guest call, so "returned" is never printed.
  test::ChildResult r = child("pause", {"NX_LOG=" + dir / "child.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("menu: Quit Game chosen on the pause menu"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("returned"), std::string::npos);
}

TEST(QuitGame, SettingOfZeroInstallsNothing) {
  test::TempDir dir;
  test::ChildResult r = child("pause", {"NX_LOG=" + dir / "child.log", "NX_QUIT_GAME=0"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("menu: Quit Game"), std::string::npos) << r.err;
  // With NX_QUIT_GAME=0 the game's function runs, so the child prints its 7.
  EXPECT_NE(r.out.find("returned 7"), std::string::npos) << r.out;
}

// The title screen with a virtual gamepad on player 1: each step reads npad 0 as the
// game does, then runs the title screen's wait step. Steps come only at the times
// stated, never against a short deadline.
TEST(QuitGame, TitleScreenQuitsAfterMinusHeld400Ms) {
  test::TempDir dir;
  test::ChildResult r = child("title_hold", {"NX_LOG=" + dir / "child.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("still up just after the press"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("menu: Minus held on the title screen"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("menu: Quit Game chosen on the title screen"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

TEST(QuitGame, TitleScreenMinusWithAnotherButtonNeverQuits) {
  test::TempDir dir;
  test::ChildResult r = child("title_chord", {"NX_LOG=" + dir / "child.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("returned, title steps run 2"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("menu: Quit Game chosen"), std::string::npos) << r.err;
}

TEST(QuitGame, TitleScreenReleaseRestartsTheCount) {
  test::TempDir dir;
  test::ChildResult r = child("title_release", {"NX_LOG=" + dir / "child.log"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("still up after the second press"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("menu: Quit Game chosen on the title screen"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

// npad 0 as the title loop reads it, until its buttons are `want`.
void read_until(u64 want) {
  // id is a u32 holding 0, npad 0; the pad's events arrive on their own time, so the guest read is
  // repeated until hid_buttons shows want.
  const u64 record = kernel_alloc(0x40, 16), id = kernel_alloc(8, 8);
  *reinterpret_cast<u32*>(id) = 0;
  ASSERT_TRUE(test::wait_until([&] {
    call_guest("hid_read_npad", record, id);
    return hid_buttons() == want;
  })) << "buttons " << hid_buttons();
}

// Sleeps in 5 ms steps, so it only ever guarantees a lower bound on the time.
void wait_past(u64 ns) {
  while (plat::monotonic_ns() < ns) plat::sleep_ns(5'000'000);
}

// Output is flushed at once, since the next title step may end the process.
void say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void title_child(const std::string& mode) {
  read_until(0);
  test::VirtualPad pad("Pad");
  ASSERT_TRUE(test::wait_until([] { return plat::sample_players().slot[0] == 0; }));
  u64& waits = *reinterpret_cast<u64*>(sym("orbel_title_waits"));
  waits = 0;
  pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
  if (mode == "title_chord") pad.button(SDL_CONTROLLER_BUTTON_A, true);
  // Minus (the controller's Back) alone reads as 0x800; with A it reads as 0x801.
  read_until(mode == "title_chord" ? 0x801 : 0x800);
  // The first step with Minus down starts the hold; first is taken after it.
  call_guest("orbel_title_wait");
  const u64 first = plat::monotonic_ns();
  if (mode == "title_hold") {
    // A second step at once is far below 400 ms, so the game stays up.
    call_guest("orbel_title_wait");
    say("still up just after the press");
  } else if (mode == "title_release") {
    // Minus is released after 300 ms and pressed again at 400 ms; the step right after the new
    // press must not quit, although 400 ms have passed since the first press.
    wait_past(first + 300'000'000);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, false);
    read_until(0);
    call_guest("orbel_title_wait");
    wait_past(first + 400'000'000);
    pad.button(SDL_CONTROLLER_BUTTON_BACK, true);
    read_until(0x800);
    call_guest("orbel_title_wait");
    say("still up after the second press");
  }
  // 400 ms after the last press at least.
  wait_past(plat::monotonic_ns() + 400'000'000);
  call_guest("orbel_title_wait");
  std::printf("returned, title steps run %llu\n", (unsigned long long)waits);
}

TEST(QuitChild, Run) {
  const std::string mode = plat::env("NX_QUIT_CHILD").value_or("");
  // Skipped in the parent run; only the environment set by child() makes it run.
  if (mode.empty()) GTEST_SKIP() << "run as a child only";
  install_quit_game(quit_sites());
  if (mode.starts_with("title")) title_child(mode);
  // "QuitToDesktop" is the name that quits; "returned" is printed only when the hook is off.
  if (mode == "pause") std::printf("returned %llu\n", (unsigned long long)call_guest("orbel_pause_result", 0, result_record("QuitToDesktop")));
  std::fflush(stdout);
}

}  // namespace
}  // namespace nx::orbel
