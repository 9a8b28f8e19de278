// Quit Game over the synthetic game's pause-result and title-wait sites. The quitting
// runs are children: this program again, in QuitChild with NX_QUIT_CHILD set.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "game/quit_game.h"
#include "platform/os/plat.h"
#include "tests/game/guest_sites_fixture.h"
#include "tests/support/child.h"

namespace nx::orbel {
namespace {

using namespace game::test_sites;

// A pause-menu result record naming `name`: {name address}.
u64 result_record(const char* name) {
  const u64 block = kernel_alloc(64, 16);
  std::strcpy(reinterpret_cast<char*>(block + 16), name);
  *reinterpret_cast<u64*>(block) = block + 16;
  return block;
}

test::ChildResult child(const std::string& mode, const std::vector<std::string>& env = {}) {
  std::vector<std::string> e = env;
  e.push_back("NX_QUIT_CHILD=" + mode);
  e.push_back("-NX_DATA_ROOT");
  return test::run_child(std::filesystem::read_symlink("/proc/self/exe").string(), {"--gtest_filter=QuitChild.*"}, e);
}

TEST(QuitGame, OtherResultsRunTheGamesFunction) {
  log_text();
  const HostFn pause = entry_at("orbel_pause_result");
  install_quit_game(quit_sites());
  EXPECT_NE(entry_at("orbel_pause_result"), pause);
  const std::string text = log_text();
  EXPECT_NE(text.find("menu: Quit Game hooked on the pause menu (1.0.0 at main+"), std::string::npos);
  EXPECT_NE(text.find("menu: Quit Game hooked on the title screen (1.0.0 at main+"), std::string::npos);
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
  EXPECT_NE(r.out.find("returned 7"), std::string::npos) << r.out;
}

TEST(QuitChild, Run) {
  const std::string mode = plat::env("NX_QUIT_CHILD").value_or("");
  if (mode.empty()) GTEST_SKIP() << "run as a child only";
  install_quit_game(quit_sites());
  if (mode == "pause") std::printf("returned %llu\n", (unsigned long long)call_guest("orbel_pause_result", 0, result_record("QuitToDesktop")));
  std::fflush(stdout);
}

}  // namespace
}  // namespace nx::orbel
