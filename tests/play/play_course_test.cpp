// The play tools on the synthetic game's course (NX_DEMO_SCENARIO=play): the real pad
// reads, file opens and presents on Mesa's CPU device under the validation layer. Each
// suite is an entry of its own (tests.cmake) whose switches the game inherits; the game
// runs in the entry's data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/library.h"
#include "platform/os/plat.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/gamelib/lib/play_course.h"
#include "tests/play/play_run.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;

std::string root() { return plat::data_root(); }

// The guest address the course's player vtable has in the built library.
u64 player_vtable() {
  std::string error;
  plat::Library lib = plat::open_library(game_lib_build_path(), error);
  if (!lib) return 0;
  using AddressFn = unsigned long long (*)(const char*);
  auto address = reinterpret_cast<AddressFn>(plat::library_symbol(lib, "nx_gamelib_main_address"));
  const u64 vt = address ? address(guest::course::kVtableName) : 0;
  plat::close_library(lib);
  return vt;
}

std::string hex(u64 v) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", (unsigned long long)v);
  return text;
}

// Plays the course in the entry's data folder, fresh of an earlier run's outputs, and
// answers the game's log.
std::string play(const char* scenario) {
  const std::string dir = root();
  for (const char* old : {"nx.log", "probe.csv", "frames", "scan.txt"}) fs::remove_all(dir + "/" + old);
  write_game_data(dir);
  write_file(dir + "/pc-settings.ini", "width=320\nheight=180\n");
  const u64 vt = player_vtable();
  EXPECT_NE(vt, 0u);
  const ChildResult r = run_child(NX_ORBEL_PATH, {"--play"},
                                  {std::string("NX_DEMO_SCENARIO=") + scenario,
                                   "NX_PROBE_PLAYER=vt=" + hex(vt) + ",pos=" + hex(guest::course::kPosition)});
  const std::string log = run_log();
  EXPECT_EQ(r.code, 0) << r.err << log;
  EXPECT_EQ(validation_errors(), "");
  return log;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Frame, buttons, lx and ly of the probe rows from the course anchor (frame 4) to frame
// 150: the recording leaves out the state still held when the recorded run ended.
std::vector<std::string> input_columns(const std::string& path) {
  const auto rows = csv(path);
  std::vector<std::string> out;
  if (rows.empty()) return out;
  const size_t f = column(rows[0], "frame"), b = column(rows[0], "buttons"), lx = column(rows[0], "lx"),
               ly = column(rows[0], "ly");
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].size() > ly && std::stoll(rows[i][f]) >= 4 && std::stoll(rows[i][f]) <= 150)
      out.push_back(rows[i][f] + ":" + rows[i][b] + "," + rows[i][lx] + "," + rows[i][ly]);
  return out;
}

// The shot asked for three frames after the goal: the picture of that frame (the presents
// are the frames, counted alike from 1), in the goal's colour.
void expect_goal_shot(const std::string& log) {
  const std::string said = "play: shot goal in frames/";
  const size_t shot = log.find(said);
  ASSERT_NE(shot, std::string::npos) << log;
  const u64 number = std::stoull(log.substr(shot + said.size(), 5));
  const size_t event = log.find("play: event goal at frame ");
  ASSERT_NE(event, std::string::npos) << log;
  const u64 goal = std::stoull(log.substr(event + 26));
  EXPECT_EQ(number, goal + 3) << log;
  Picture p;
  ASSERT_TRUE(read_dump(number, p));
  u8 gold[3];
  for (int c = 0; c < 3; ++c) gold[c] = u8(guest::course::kGoalColour[c] * 255.0f + 0.5f);
  std::string detail;
  const u64 off = count_off(p, 0, 0, p.width, p.height, [&](u32, u32) { return gold; }, 1, detail);
  if (off) save_png(p, "goal_shot");
  EXPECT_EQ(off, 0u) << detail;
}

TEST(PlayCourseRecord, EventsBotRecordingAndShotAtTheGoal) {
  const std::string log = play("play");
  std::vector<size_t> at;
  for (const char* e : {"title", "map", "course", "go", "goal"}) {
    at.push_back(log.find(std::string("play: event ") + e + " at frame "));
    ASSERT_NE(at.back(), std::string::npos) << e << "\n" << log;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << log;
  EXPECT_TRUE(has(log, "play: probe found 1 objects with vtable " + hex(player_vtable()))) << log;

  // The bot ran into the wall and jumped: the y column rises and x passes the wall.
  const auto rows = csv(root() + "/probe.csv");
  ASSERT_GT(rows.size(), 170u);
  const size_t px = column(rows[0], "px"), py = column(rows[0], "py");
  float top = 0, right = 0;
  for (size_t i = 1; i < rows.size(); ++i)
    top = std::max(top, std::stof(rows[i][py])), right = std::max(right, std::stof(rows[i][px]));
  EXPECT_GE(top, 2.0f);
  EXPECT_GT(right, guest::course::kWallX + 1);
  EXPECT_TRUE(has(read_file(root() + "/rec.txt"), "@course\n"));
  expect_goal_shot(log);
}

// NX_PLAY_SHOTS=goal=goal+3, with the present job run at once and on the replay thread.
TEST(PlayCourseShot, IsThePictureOfItsFrame) { expect_goal_shot(play("play")); }

TEST(PlayCourseReplay, GivesTheRecordedInputFrameByFrame) {
  play("play");
  const std::string recorded = plat::env("NX_PLAY_TEST_RECORDED").value_or("");
  const auto want = input_columns(recorded + "/probe.csv"), got = input_columns(root() + "/probe.csv");
  ASSERT_GT(want.size(), 140u);
  EXPECT_EQ(got, want);
}

TEST(PlayCourseFallback, TheBotAloneReachesTheGameAfterADown) {
  const std::string log = play("play-down");
  EXPECT_TRUE(has(log, "play: probe found 1 objects")) << log;
  EXPECT_TRUE(has(log, "play: event death at frame 20")) << log;
  EXPECT_TRUE(has(log, "play: the replay died at frame 20: the bot plays from here (NX_PLAY_FALLBACK=bot)")) << log;
  EXPECT_TRUE(has(read_file(root() + "/probe.csv"), ",fallback_bot\n"));
  // The input script's A presses after the down never reach the game; the bot's right does.
  EXPECT_TRUE(has(log, "after the down jingle A never, right held")) << log;
}

TEST(PlayCourseScan, NamesThePlayersXUnderItsVtable) {
  const std::string log = play("play");
  const std::string found = "play: probe found 1 objects with vtable " + hex(player_vtable()) + ", using ";
  const size_t at = log.find(found);
  ASSERT_NE(at, std::string::npos) << log;
  const u64 player = std::stoull(log.substr(at + found.size(), 10), nullptr, 16);
  const std::string scan = read_file(root() + "/scan.txt");
  EXPECT_TRUE(has(scan, "cand " + hex(player + guest::course::kPosition) + " = ")) << scan;
  EXPECT_TRUE(has(scan, "  -" + hex(guest::course::kPosition) + ": vt main+" + hex(player_vtable() - 0x4000000000) +
                            ", 1 objects\n"))
      << scan;
}

}  // namespace
}  // namespace nx::test
