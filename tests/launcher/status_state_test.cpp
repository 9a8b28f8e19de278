// The readiness status over the synthetic game library, the setup's start and the
// switch to another output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/screen.h"
#include "launcher/state.h"
#include "platform/os/plat.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::TempDir;
using nx::test::write_file;

namespace {

// A data folder the setup has finished, with the given build record.
void finished(const TempDir& d, const std::string& record, const std::string& lib) {
  nx::test::write_game_data(d.path());
  fs::copy_file(lib, d / "game/orbel_game.so", fs::copy_options::overwrite_existing);
  write_file(d / "shader_programs.bin", "s");
  fs::create_directories(d / "spirv");
  write_file(d / "spirv/results.tsv", "r");
  fs::create_directories(d / "extract/romfs/Shader");
  write_file(d / "game/build-id.txt", record);
}

}  // namespace

TEST(LauncherStatus, KitChangeProbesTheDataFoldersLibrary) {
  nx::plat::export_env("NX_TEST_GAMELIB_FAULT", "layout");
  const std::string good = nx::test::game_lib_build_path(), bad = NX_BAD_GAMELIB_PATH;
  TempDir elsewhere;
  fs::copy_file(bad, elsewhere / "orbel_game.so");
  const std::string kBadText = "The game code library was built for another ABI version of Tessarine.";
  struct Case {
    const char* what;
    std::string lib, record, kit_id, gamelib_env;
    int code;
    std::string message;
  } cases[] = {
      {"no kit id", bad, "kit A\n", "", "", 0, ""},
      {"same kit", bad, "version 1.2.1\nkit A\n", "A", "", 0, ""},
      {"no kit line", bad, "version 1.2.1\n", "B", "", 0, ""},
      {"other kit, binds", good, "kit A\r\n", "B", "", 0, ""},
      {"other kit, fails to bind", bad, "kit A\n", "B", "", 2, kBadText},
      {"library in use lies elsewhere", bad, "kit A\n", "B", elsewhere / "orbel_game.so", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    finished(d, c.record, c.lib);
    nx::plat::export_env("NX_DATA_ROOT", d.path());
    nx::plat::export_env("NX_GAMELIB", c.gamelib_env);
    Status s = check_status({"python3", "/kit/setup_game.py", c.kit_id});
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.message, c.message);
  }
  TempDir empty;
  nx::plat::export_env("NX_DATA_ROOT", empty / "absent");
  nx::plat::export_env("NX_GAMELIB", "");
  Status s = check_status({});
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.message, "The game files aren't set up yet.");
}

TEST(LauncherState, StartSetup) {
  TempDir data, kit;
  nx::plat::export_env("NX_DATA_ROOT", data.path());
  State& s = state();
  EXPECT_EQ(g.load(), &s);
  s.kit = {};
  start_setup();
  EXPECT_EQ(s.notice, "This build of Tessarine has no game-build folder, so it can't set the game up.");
  EXPECT_FALSE(fs::exists(data / "launcher.ini"));

  // The stand-in kit prints its arguments and waits for a file, so a second start
  // meets a running job.
  write_file(kit / "setup_game.py",
             "import os, sys, time\n"
             "print(' | '.join(sys.argv[1:]))\n"
             "while not os.path.exists(os.path.join(sys.argv[-3], 'go')): time.sleep(0.01)\n"
             "sys.exit(4)\n");
  s.kit = {"/usr/bin/python3", kit / "setup_game.py", ""};
  s.config = {"/my exefs", "/my=romfs", 0};
  start_setup();
  EXPECT_EQ(nx::test::read_file(data / "launcher.ini"), "exefs=/my exefs\r\nromfs=/my=romfs\r\nromfs_copy=0\r\n");
  const std::string want = "setup | --exefs | /my exefs | --romfs | /my=romfs | --data-root | " + data.path() +
                           " | --romfs-mode | link";
  for (bool seen = false; !seen; nx::plat::sleep_ns(5'000'000)) {
    ASSERT_TRUE(s.job.running.load());
    std::lock_guard lock(s.job.mutex);
    seen = !s.job.last_lines.empty();
  }
  s.config.romfs_copy = 1;
  start_setup();  // ignored while the run goes on
  write_file(data / "go", "");
  while (s.job.running.load()) nx::plat::sleep_ns(5'000'000);
  EXPECT_EQ(s.job.exit_code.load(), 4);
  std::lock_guard lock(s.job.mutex);
  EXPECT_EQ(s.job.last_lines, std::vector<std::string>{want});
}

// The switch writes its pointer file beside the program: it runs in a copy of a small
// driver inside the test's folder.
TEST(LauncherState, ApplyOutputFolder) {
  TempDir prog, start, fresh, romfs_only, ready;
  const std::string driver = prog / "driver";
  fs::copy_file(NX_STATE_DRIVER_PATH, driver);
  fs::permissions(driver, fs::perms::owner_all);
  write_file(romfs_only / "launcher.ini", "romfs=/other romfs\nromfs_copy=1\n");
  finished(ready, "version 1.2.1\n", nx::test::game_lib_build_path());
  write_file(start / "file", "");
  struct Case {
    std::string target;
    std::string out;
  } cases[] = {
      {fresh.path(), "notice=Output folder set: " + fresh.path() +
                         "\nexefs=/ex\nromfs=/ro\nromfs_copy=0\nstatus=1\n"},
      // A folder not made yet is made.
      {fresh / "new/below", "notice=Output folder set: " + fresh / "new/below" +
                                "\nexefs=/ex\nromfs=/ro\nromfs_copy=0\nstatus=1\n"},
      {romfs_only.path(), "notice=Output folder set: " + romfs_only.path() +
                              "\nexefs=\nromfs=/other romfs\nromfs_copy=1\nstatus=1\n"},
      {ready.path(), "notice=Output folder ready (1.2.1) - no recompilation needed.\nexefs=/ex\nromfs=/ro\n"
                     "romfs_copy=0\nstatus=0\n"},
      {start / "file/below", "notice=Couldn't use output folder: " + start / "file/below" +
                                 "\nexefs=/ex\nromfs=/ro\nromfs_copy=0\nstatus=1\n"},
  };
  for (const Case& c : cases) {
    nx::test::ChildResult r = nx::test::run_child(
        driver, {"/ex", "/ro", c.target}, {"NX_DATA_ROOT=" + start.path(), "-NX_GAMELIB", "-NX_SETUP_SCRIPT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
  }
  EXPECT_TRUE(fs::is_directory(fresh / "new/below"));
  // The last case's folder could not be made: the pointer still names the one before.
  EXPECT_EQ(nx::test::read_file(prog / "data/data_root.txt"), ready.path() + "\n");
}

// The system picker's answer arrives on its own thread; a frame applies it, but not
// while a setup job runs on the folders it was started with.
TEST(LauncherState, PickedFoldersWaitForARunningJob) {
  TempDir data;
  nx::plat::export_env("NX_DATA_ROOT", data.path());
  State& s = state();
  s.config = {"/old exefs", "/old romfs", 1};
  s.browse_target = 1;
  s.job.running.store(1);  // as while the worker runs
  picked_folder(1, "/new exefs");
  picked_folder(2, "/new romfs");
  take_picked_folders(s);
  EXPECT_EQ(s.config.exefs, "/old exefs");
  EXPECT_EQ(s.browse_target, 1);
  EXPECT_FALSE(fs::exists(data / "launcher.ini"));
  s.job.running.store(0);
  take_picked_folders(s);
  EXPECT_EQ(s.config.exefs, "/new exefs");
  EXPECT_EQ(s.config.romfs, "/new romfs");
  EXPECT_EQ(s.browse_target, 0);
  EXPECT_EQ(nx::test::read_file(data / "launcher.ini"), "exefs=/new exefs\r\nromfs=/new romfs\r\nromfs_copy=1\r\n");
  // Nothing new: nothing changes.
  s.browse_target = 2;
  take_picked_folders(s);
  EXPECT_EQ(s.browse_target, 2);
  s.browse_target = 0;
}
