// "launcher.ini", the mods list and switching a mod.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/state.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;
using namespace nx::launcher;
using nx::test::TempDir;

namespace {

// Points the data folder at a fresh folder for one test.
struct DataRoot {
  TempDir dir;
  DataRoot() { nx::plat::export_env("NX_DATA_ROOT", dir.path()); }
};

}  // namespace

TEST(LauncherConfig, ParseRules) {
  struct Case {
    std::string text;
    std::string exefs, romfs;
    int romfs_copy;
  } cases[] = {
      {"", "", "", 1},
      {"romfs_copy=0\n", "", "", 0},
      {"romfs_copy=\n", "", "", 1},
      {"romfs_copy=no\n", "", "", 1},
      {"romfs_copy=00\n", "", "", 1},
      {"romfs_copy=0\r\n", "", "", 0},
      {"romfs=C:\\a=b\n", "", "C:\\a=b", 1},
      {"exefs = x\nexefs= y \n", " y ", "", 1},  // keys untrimmed, values keep blanks
      {"exefs=a\nexefs=b\nnoequals\nother=1\n", "b", "", 1},
      {"exefs=a\r\r\nromfs=b", "a\r", "b", 1},  // one CR removed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config got = parse_config(c.text);
    EXPECT_EQ(got.exefs, c.exefs);
    EXPECT_EQ(got.romfs, c.romfs);
    EXPECT_EQ(got.romfs_copy, c.romfs_copy);
  }
}

TEST(LauncherConfig, SavedAndReadBack) {
  DataRoot root;
  EXPECT_EQ(load_config().romfs_copy, 1);  // no file: defaults
  const Config cases[] = {{"/home/u/ex fs", "/r=s/ä", 0}, {"", "", 1}, {" a ", "b", 1}};
  for (const Config& c : cases) {
    ASSERT_TRUE(save_config(c));
    Config back = load_config();
    EXPECT_EQ(back.exefs, c.exefs);
    EXPECT_EQ(back.romfs, c.romfs);
    EXPECT_EQ(back.romfs_copy, c.romfs_copy);
  }
  EXPECT_EQ(nx::test::read_file(root.dir / "launcher.ini"), "exefs= a \r\nromfs=b\r\nromfs_copy=1\r\n");
  // Only the file itself is left: the temporary file was renamed over it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(root.dir.path())) files += e.path().filename() != "nx.log";
  EXPECT_EQ(files, 1);
}

// The data folder need not exist yet (the default one beside the program, on a first
// start): saving makes it, then writes the file into it.
TEST(LauncherConfig, SavedIntoADataFolderNotYetMade) {
  TempDir dir;
  const std::string root = dir / "not yet/made";
  nx::plat::export_env("NX_DATA_ROOT", root);
  ASSERT_TRUE(save_config({"/ex", "/ro", 0}));
  EXPECT_EQ(nx::test::read_file(root + "/launcher.ini"), "exefs=/ex\r\nromfs=/ro\r\nromfs_copy=0\r\n");
}

// A line break in a path would write a line of its own ("romfs_copy=0"): refused.
TEST(LauncherConfig, PathWithLineBreakIsRefused) {
  DataRoot root;
  State& s = state();
  ASSERT_TRUE(save_config({"/ok", "/ok", 1}));
  for (const Config& c : {Config{"/x\nromfs_copy=0", "", 1}, Config{"", "/y\r", 1}}) {
    s.notice.clear();
    EXPECT_FALSE(save_config(c));
    EXPECT_EQ(s.notice, "Couldn't save launcher.ini: a folder path holds a line break.");
    EXPECT_EQ(nx::test::read_file(root.dir / "launcher.ini"), "exefs=/ok\r\nromfs=/ok\r\nromfs_copy=1\r\n");
  }
}

TEST(LauncherMods, ListAndSwitch) {
  DataRoot root;
  EXPECT_TRUE(list_mods().empty());  // no mods folder
  for (const char* d : {"B", "a", "-C", "-", "a-b", "-a-b"}) fs::create_directories(root.dir / (std::string("mods/") + d));
  nx::test::write_file(root.dir / "mods/plain.txt", "not a mod");
  fs::create_symlink(root.dir / "mods/B", root.dir / "mods/linked");
  std::vector<Mod> mods = list_mods();
  std::vector<std::pair<std::string, bool>> got;
  for (const Mod& m : mods) got.push_back({m.name, m.enabled});
  const std::vector<std::pair<std::string, bool>> want = {{"", false},    {"B", true},  {"C", false},
                                                          {"a", true},    {"a-b", true}, {"a-b", false},
                                                          {"linked", true}};
  // a-b twice: the order of equal names is the listing's.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].first != "a-b") {
      EXPECT_EQ(got[i], want[i]) << i;
    }

  Mod c = mods[2];
  EXPECT_TRUE(switch_mod(c, true));
  EXPECT_TRUE(c.enabled);
  EXPECT_TRUE(fs::is_directory(root.dir / "mods/C"));
  EXPECT_TRUE(switch_mod(c, false));
  EXPECT_TRUE(fs::is_directory(root.dir / "mods/-C"));
  // "-" cannot be switched on: it would be renamed onto the mods folder itself.
  Mod dash = mods[0];
  EXPECT_FALSE(switch_mod(dash, true));
  EXPECT_FALSE(dash.enabled);
  EXPECT_TRUE(fs::is_directory(root.dir / "mods/-"));
  // A failed rename changes nothing.
  Mod gone{"gone", true};
  EXPECT_FALSE(switch_mod(gone, false));
  EXPECT_TRUE(gone.enabled);
}

// No kit folder beside the test program: only the switches name a script.
TEST(LauncherKit, SwitchesWithoutAKitFolder) {
  nx::plat::export_env("NX_SETUP_SCRIPT", "");
  nx::plat::export_env("NX_SETUP_PYTHON", "");
  Kit k = find_kit();
  EXPECT_EQ(k.script, "");
  EXPECT_EQ(k.python, "");
  nx::plat::export_env("NX_SETUP_SCRIPT", "/kit/setup_game.py");
  k = find_kit();  // read at every call
  EXPECT_EQ(k.script, "/kit/setup_game.py");
  EXPECT_EQ(k.python, "python");
  EXPECT_EQ(k.kit_id, "");
  nx::plat::export_env("NX_SETUP_PYTHON", "/usr/bin/python3");
  EXPECT_EQ(find_kit().python, "/usr/bin/python3");
}
