// The play switches, each read once: every suite runs as a CTest entry of its own with
// its environment (tests.cmake), its files in that entry's folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/plat.h"
#include "runtime/memory.h"
#include "tests/play/play_run.h"
#include "tests/support/hostile_file.h"
#include "tools/play.h"

using namespace nx::test;

namespace {

std::string dir() { return nx::plat::env("NX_PLAY_TEST_DIR").value_or("."); }

// Buttons, lx and ly of every probe row from the course anchor on, to frame 150 (the
// recording leaves out the state still held when the recorded run stopped).
std::vector<std::string> input_columns(const std::string& path) {
  const auto rows = csv(path);
  std::vector<std::string> out;
  if (rows.empty()) return out;
  const size_t f = column(rows[0], "frame"), b = column(rows[0], "buttons"), lx = column(rows[0], "lx"),
               ly = column(rows[0], "ly");
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].size() > ly && std::stoll(rows[i][f]) >= 4 && std::stoll(rows[i][f]) <= 150) out.push_back(rows[i][f] + ":" + rows[i][b] + "," + rows[i][lx] + "," + rows[i][ly]);
  return out;
}

size_t order(const std::string& log, const char* text) { return log.find(text); }

}  // namespace

TEST(PlayRecord, CourseEventsBotRecordingAndShot) {
  course_memory();
  int shot_frame = -1;
  std::string shot;
  CourseRun run;
  run.after_frame = [&](int f) {
    std::string name;
    // As the present of the next frame asks.
    if (nx::play::take_shot(name, std::uint64_t(f) + 1)) shot_frame = f + 1, shot = name;
  };
  run_course(run);
  const std::string log = log_text();
  const size_t t = order(log, "play: event title at frame 1"), m = order(log, "play: event map at frame 2"),
               c = order(log, "play: event course at frame 3"), g = order(log, "play: event go at frame"),
               goal = order(log, "play: event goal at frame 140");
  ASSERT_NE(t, std::string::npos);
  ASSERT_NE(m, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  ASSERT_NE(g, std::string::npos);
  ASSERT_NE(goal, std::string::npos);
  EXPECT_TRUE(t < m && m < c && c < g && g < goal);
  EXPECT_TRUE(log_has("play: probe found 1 objects with vtable 4000001000, using 5000010000"));
  EXPECT_TRUE(log_has("play: recording input to "));
  EXPECT_EQ(shot, "goal");
  EXPECT_EQ(shot_frame, 143);
  EXPECT_GT(player_x(), 31.0f);  // over the wall: the bot jumped

  const auto rows = csv(dir() + "/probe.csv");
  ASSERT_GT(rows.size(), 150u);
  EXPECT_EQ(file_text(dir() + "/probe.csv").substr(0, 100),
            "frame,t_ms,seg,rel,pad_reads,buttons,lx,ly,scene,course,player,px,py,pz,vx,vy,event,opens,open,mark\n");
  const size_t py = column(rows[0], "py"), open = column(rows[0], "open"), pad_reads = column(rows[0], "pad_reads");
  float top = 0;
  for (size_t i = 1; i < rows.size(); ++i) top = std::max(top, std::stof(rows[i][py]));
  EXPECT_GT(top, 2.0f);  // the y column rises at the wall
  EXPECT_EQ(rows[4][open], "rom:/tsr_stageinfo/tsr_course1.info");
  EXPECT_EQ(rows[4][pad_reads], "2");
  const std::string rec = file_text(dir() + "/rec.txt");
  EXPECT_EQ(rec.rfind("# Tessarine input recording: game frames (docs/PLAY-TOOLS.md)\n1:A:1\n@title\n0:A:1\n@map\n@course\n", 0), 0u)
      << rec;
  EXPECT_NE(rec.find("@go\n"), std::string::npos);
  // The object dump: frame number, then 12 KiB from 4 KiB before the player.
  const std::string obj = file_text(dir() + "/obj.bin");
  ASSERT_GT(obj.size(), 0u);
  EXPECT_EQ(obj.size() % (8 + 12288), 0u);
  std::uint64_t vt = 0;
  std::memcpy(&vt, obj.data() + 8 + 4096, 8);
  EXPECT_EQ(vt, kPlayerVtable);
}

TEST(PlayReplay, GivesTheSameInputFrameByFrame) {
  course_memory();
  run_course(CourseRun{});
  const std::string other = nx::plat::env("NX_PLAY_TEST_RECORDED").value_or("");
  const auto want = input_columns(other + "/probe.csv"), got = input_columns(dir() + "/probe.csv");
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(got, want);
  EXPECT_GT(player_x(), 31.0f);
}

TEST(PlayFallback, TheBotTakesOverAfterADeath) {
  course_memory();
  CourseRun run;
  run.goal_frame = 0;
  run.death_frame = 20;
  run.held = 0x1;  // a controller holds A
  bool a_after = false, right_after = true;
  run.on_pad = [&](int f, const nx::plat::PadState& pad) {
    if (f <= 20) return;
    a_after = a_after || (pad.buttons & 0x1);
    right_after = right_after && (pad.buttons & 0x4000);
  };
  run.frames = 60;
  run_course(run);
  EXPECT_FALSE(a_after);
  EXPECT_TRUE(right_after);
  EXPECT_TRUE(log_has("play: the replay died at frame 20: the bot plays from here (NX_PLAY_FALLBACK=bot)"));
  EXPECT_TRUE(log_has("play: event death at frame 20"));
  const std::string probe = file_text(dir() + "/probe.csv");
  EXPECT_NE(probe.find(",fallback_bot\n"), std::string::npos);
}

TEST(PlayScan, NamesThePlayersXUnderItsVtable) {
  course_memory();
  // A page the map calls readable but the host took back: the walk finds it, the
  // reads skip it.
  ASSERT_TRUE(nx::plat::decommit(nx::kHeapBase + 0x180000, 0x1000));
  run_course(CourseRun{});
  EXPECT_TRUE(log_has("play: scan SNAP at frame"));
  EXPECT_TRUE(log_has("play: scan KEEP:same at frame"));
  EXPECT_TRUE(log_has("play: scan DUMP to "));
  const std::string scan = file_text(nx::plat::env("NX_PROBE_SCAN").value_or(""));
  EXPECT_EQ(scan.rfind("# scan at frame", 0), 0u) << scan;
  EXPECT_NE(scan.find("cand 5000010040 = "), std::string::npos) << scan;
  EXPECT_NE(scan.find("  -40: vt main+1000, 1 objects\n"), std::string::npos) << scan;
  EXPECT_NE(scan.find("vt main+1000: 1 objects: 5000010000\n"), std::string::npos) << scan;
}

TEST(PlayTooLarge, ScriptAndReplayFilesAreBounded) {
  const std::string big = dir() + "/big.txt";
  {
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(1 << 20, '\n');
    block.replace(0, 5, "0:A:9");
    for (int i = 0; i < 17; ++i) ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  nx::plat::PadState pad;
  nx::play::pad(pad);
  std::remove(big.c_str());
  EXPECT_EQ(pad.buttons, 0u);
  EXPECT_TRUE(log_has("play: " + big + ": too large"));
  EXPECT_TRUE(log_has("play: /dev/zero: not read (a device)"));
}

// Every file the tools read or write with a pipe, the zero device or a folder in its
// place: each is refused with a line and the pad and frame steps go on at once.
TEST(PlayHostile, FilesThatAreNoRegularFileAreRefused) {
  ASSERT_TRUE(make_hostile(dir() + "/frames", "fifo"));
  ASSERT_TRUE(make_hostile(dir() + "/replay", "zero-device link"));
  ASSERT_TRUE(make_hostile(dir() + "/probe", "fifo"));
  ASSERT_TRUE(make_hostile(dir() + "/rec", "folder"));
  ASSERT_TRUE(make_hostile(dir() + "/obj", "zero-device link"));
  course_memory();
  CourseRun run;
  run.frames = 20;
  run.goal_frame = 0;
  bool pressed = false;
  run.on_pad = [&](int, const nx::plat::PadState& pad) { pressed = pressed || pad.buttons != 0; };
  run_course(run);
  EXPECT_FALSE(pressed);
  EXPECT_TRUE(log_has("play: " + dir() + "/frames: not read (a pipe)"));
  EXPECT_TRUE(log_has("play: " + dir() + "/replay: not read (a device)"));
  EXPECT_TRUE(log_has("play: probe log: cannot open " + dir() + "/probe (a pipe)"));
  EXPECT_TRUE(log_has("play: recording: cannot open " + dir() + "/rec (a folder)"));
  EXPECT_TRUE(log_has("play: object dump: cannot open " + dir() + "/obj (a device)"));
  EXPECT_TRUE(std::filesystem::is_directory(dir() + "/rec"));
}

// Text cells of the probe log are quoted where they hold a comma, so every row keeps
// its columns.
TEST(PlayCells, AMarkWithACommaStaysInItsColumn) {
  course_memory();
  CourseRun run;
  run.frames = 70;  // the log is flushed every 60 frames
  run.goal_frame = 0;
  run_course(run);
  const auto rows = csv(dir() + "/probe.csv");
  ASSERT_GT(rows.size(), 8u);
  const size_t frame = column(rows[0], "frame"), mark = column(rows[0], "mark");
  bool seen = false;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
    if (rows[i][frame] == "5") {
      EXPECT_EQ(rows[i][mark], "left,right|\"quoted\"");
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_NE(file_text(dir() + "/probe.csv").find(",\"left,right|\"\"quoted\"\"\"\n"), std::string::npos);
}

TEST(PlayOff, TheTimeRecorderAloneLeavesThePad) {
  nx::plat::PadState pad;
  pad.buttons = 0x5;
  pad.lx = 7;
  nx::play::pad(pad);
  nx::play::frame();
  std::string name;
  EXPECT_FALSE(nx::play::take_shot(name, 0));
  EXPECT_EQ(pad.buttons, 0x5u);
  EXPECT_EQ(pad.lx, 7);
  EXPECT_FALSE(log_has("play: "));
  // No recording under the switch's value: "0" means off, "1" is the other recorder.
  const std::string value = nx::plat::env("NX_INPUT_RECORD").value_or("");
  EXPECT_FALSE(std::filesystem::exists(value));
}
