// The program reads "pc-settings.ini" before boot: its aspect choice reaches the boot
// path through the exported switches, its memory limit reaches the memory guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace {

struct SettingsRun {
  nx::test::TempDir dir;
  nx::test::ChildResult r;
  std::string log;
  SettingsRun(const char* settings, std::vector<std::string> env) {
    nx::test::write_game_data(dir.path());
    if (settings) nx::test::write_file(dir / "pc-settings.ini", settings);
    env.push_back("NX_DATA_ROOT=" + dir.path());
    for (const char* name : {"-NX_LOG", "-NX_GAMELIB", "-NX_DEMO_SCENARIO", "-NX_ULTRAWIDE", "-NX_SETUP_SCRIPT",
                             "-NX_SETUP_PYTHON"}) env.push_back(name);
    r = nx::test::run_child(NX_ORBEL_PATH, {"--play"}, env);
    if (nx::test::file_exists(dir / "nx.log")) log = nx::test::read_file(dir / "nx.log");
  }
  bool logged(const std::string& line) const { return log.find(line) != std::string::npos; }
};

TEST(SettingsDemo, FileChoicesReachBootAndTheGuard) {
  // No display: the missing tools' message box would wait for a click.
  SettingsRun wide("aspect_ratio=1\nmemory_limit_gb=5\n", {"-NX_ASPECT_PROFILE", "-NX_MEM_LIMIT_GB", "-DISPLAY"});
  EXPECT_EQ(wide.r.code, 1);
  EXPECT_TRUE(wide.logged("memory: cleanup threshold 5.0 GB (NX_MEM_LIMIT_GB)")) << wide.log;
  EXPECT_TRUE(wide.logged("ultrawide: missing layout preparation tools")) << wide.log;

  // The file's 16:9 replaces the profile the process was started with; the switch
  // overrides the file's memory limit.
  SettingsRun narrow("aspect_ratio=0\r\nmemory_limit_gb=5\r\n", {"NX_ASPECT_PROFILE=21:9", "NX_MEM_LIMIT_GB=3"});
  EXPECT_EQ(narrow.r.code, 0) << narrow.log;
  EXPECT_TRUE(narrow.logged("memory: cleanup threshold 3.0 GB (NX_MEM_LIMIT_GB)")) << narrow.log;

  // Without a file nothing is exported: the started-with profile stands.
  SettingsRun none(nullptr, {"NX_ASPECT_PROFILE=21:9", "-NX_MEM_LIMIT_GB", "-DISPLAY"});
  EXPECT_EQ(none.r.code, 1);
  EXPECT_TRUE(none.logged("memory: cleanup threshold 8.0 GB")) << none.log;
}

}  // namespace
