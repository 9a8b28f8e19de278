// Finding, loading, binding and probing the game library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/library.h"
#include "runtime/gamelib.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

namespace {

namespace fs = std::filesystem;

// A regular expression that matches text literally.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX_DATA_ROOT", dir.path().c_str(), 1);
    unsetenv("NX_GAMELIB");
    unsetenv("NX_TEST_GAMELIB_FAULT");
  }
  // A copy of a built library under a name of its own in the temporary folder.
  std::string copy(const std::string& from, const std::string& name) {
    std::string to = dir / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }
  nx::test::TempDir dir;
};

TEST_F(Binding, PlacesInSearchOrder) {
  std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(nx::program_dir(), exe);
  std::vector<std::string> want = {exe + "/orbel_game.so", dir.path() + "/game/orbel_game.so"};
  EXPECT_EQ(nx::places(), want);
  setenv("NX_GAMELIB", "", 1);  // empty: ignored
  EXPECT_EQ(nx::places(), want);
  setenv("NX_GAMELIB", "/x/y.so", 1);
  want.insert(want.begin(), "/x/y.so");
  EXPECT_EQ(nx::places(), want);
  EXPECT_EQ(nx::game_lib_path(), "");
  nx::test::write_game_data(dir.path());
  EXPECT_EQ(nx::game_lib_path(), dir.path() + "/game/orbel_game.so");
}

TEST_F(Binding, NoLibraryAnywhereListsEachPlace) {
  setenv("NX_GAMELIB", "", 1);
  std::string text = "FATAL: The game code isn't built yet: no orbel_game.so was found.\n  " + nx::program_dir() +
                     "/orbel_game.so: not there\n  " + dir.path() +
                     "/game/orbel_game.so: not there\nBuild it from your own game files first.";
  EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1), literal(text));
  setenv("NX_GAMELIB", (dir / "nowhere.so").c_str(), 1);
  EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1),
              literal("was found.\n  " + dir.path() + "/nowhere.so: not there\n  " + nx::program_dir()));
}

TEST_F(Binding, UnusableLibrariesStopWithTheirReason) {
  std::string no_bind = copy(NX_NO_BIND_GAMELIB_PATH, "no_bind.so");
  setenv("NX_GAMELIB", no_bind.c_str(), 1);
  EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1),
              literal("FATAL: The game code library " + no_bind +
                      " can't be used: it is not a game code library (no nx_gamelib_bind)."));
  std::string text_file = dir / "text.so";
  nx::test::write_file(text_file, "not a library");
  setenv("NX_GAMELIB", text_file.c_str(), 1);
  EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1),
              literal("FATAL: The game code library " + text_file + " can't be used: ") + ".+\\.");
}

TEST_F(Binding, DescriptorFaultsStopWithTheirTexts) {
  std::string bad = copy(NX_BAD_GAMELIB_PATH, "bad.so");
  setenv("NX_GAMELIB", bad.c_str(), 1);
  struct Case {
    const char* fault;
    std::string text;
  } cases[] = {
      {"layout", "FATAL: The game code in " + bad +
                     " was built for another version of this program (layout 100034000a800, this one "
                     "100034000a810). Build the game code again."},
      {"null", "FATAL: The game code in " + bad +
                   " was built for another version of this program (layout 0, this one 100034000a810)."},
      {"name", "FATAL: " + bad + " is the game code of \"velmor\", not \"orbel\"."},
      {"noname", "FATAL: " + bad + " is the game code of \"(null)\", not \"orbel\"."},
      {"nomodules", "FATAL: " + bad + " has no module tables."},
  };
  for (const Case& c : cases) {
    setenv("NX_TEST_GAMELIB_FAULT", c.fault, 1);
    EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1), literal(c.text)) << c.fault;
  }
}

TEST_F(Binding, FirstPresentPlaceWinsOverALaterGoodOne) {
  nx::test::write_game_data(dir.path());
  std::string bad = copy(NX_BAD_GAMELIB_PATH, "bad.so");
  setenv("NX_GAMELIB", bad.c_str(), 1);
  setenv("NX_TEST_GAMELIB_FAULT", "name", 1);
  EXPECT_EXIT(nx::load(), ::testing::ExitedWithCode(1), literal(bad + " is the game code of \"velmor\""));
}

TEST_F(Binding, ProbeGivesOneLineReasonsAndLeavesNothingLoaded) {
  std::string bad = copy(NX_BAD_GAMELIB_PATH, "probe_bad.so");
  std::string no_bind = copy(NX_NO_BIND_GAMELIB_PATH, "probe_no_bind.so");
  std::string good = copy(nx::test::game_lib_build_path(), "probe_good.so");
  struct Case {
    std::string path;
    const char* fault;
    bool ok;
    std::string error;
  } cases[] = {
      {dir / "absent.so", "", false, "The game code library is missing."},
      {no_bind, "", false, "it is not a game code library (no nx_gamelib_bind)"},
      {bad, "null", false, "The game code library was built for another ABI version of Tessarine."},
      {bad, "layout", false, "The game code library was built for another ABI version of Tessarine."},
      {bad, "name", false, "The game code library belongs to another game."},
      {bad, "noname", false, "The game code library belongs to another game."},
      {bad, "nomodules", false, "The game code library has no module tables."},
      {good, "", true, ""},
  };
  for (const Case& c : cases) {
    setenv("NX_TEST_GAMELIB_FAULT", c.fault, 1);
    std::string error;
    EXPECT_EQ(nx::probe_game_lib(c.path, error), c.ok) << c.path << " " << c.fault;
    EXPECT_EQ(error, c.error) << c.path << " " << c.fault;
    EXPECT_FALSE(mapped(c.path)) << c.path;
  }
  std::string text_file = dir / "text.so";
  nx::test::write_file(text_file, "not a library");
  std::string error;
  EXPECT_FALSE(nx::probe_game_lib(text_file, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST_F(Binding, OpenLibraryHandsBackTheModule) {
  std::string good = copy(nx::test::game_lib_build_path(), "open_good.so");
  std::string error;
  nx::plat::Library handle = nullptr;
  nx::GameLibBind bind = nx::open_library(good, error, &handle);
  ASSERT_NE(bind, nullptr) << error;
  ASSERT_NE(handle, nullptr);
  const nx::GameLib* lib = bind(nullptr);
  EXPECT_EQ(lib->layout, nx::kGameLibLayout);
  EXPECT_STREQ(lib->main->name, "main");
  EXPECT_STREQ(lib->sdk->name, "sdk");
  nx::plat::close_library(handle);
  EXPECT_FALSE(mapped(good));
}

TEST_F(Binding, GoodLibraryBindsOnceAndLogs) {
  nx::test::write_game_data(dir.path());
  std::string path = dir.path() + "/game/orbel_game.so";
  testing::internal::CaptureStderr();
  const nx::GameLib* lib = nx::game_lib();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(nx::game_lib(), lib);
  EXPECT_STREQ(lib->name, "orbel");
  std::string want = "game code: " + path + " (" + std::to_string(lib->main->function_count) + " + " +
                     std::to_string(lib->sdk->function_count) + " functions)";
  EXPECT_NE(err.find(want), std::string::npos) << err;
  EXPECT_GT(lib->main->function_count, 0u);
  EXPECT_TRUE(mapped(path));  // stays loaded
}

}  // namespace
