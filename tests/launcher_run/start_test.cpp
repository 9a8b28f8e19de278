// The start-up decision, one CTest entry a case (tests.cmake): the program under a name,
// with arguments and switches, either shows the launcher (which the page tour ends), boots
// the demo in its own process, or refuses a data folder that is not set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gamelib/data/game_data.h"
#include "tests/launcher_run/program_copy.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

namespace nx::test {
namespace {

struct StartCase {
  std::string name;               // the program's file name
  std::vector<std::string> args;  // its arguments
  // "setup", "configuration" (launcher shown), "game", "refused", "missing" (refused: the
  // data folder does not exist), "rebuild" (refused: the folder's game code was built by
  // another kit and no longer binds), or "unchecked" (no launcher and no setup check on a
  // folder that is not set up: the boot itself fails)
  std::string expect;
};

// LAUNCHER_CASE: "<file name>|<arguments, blank-separated>|<expectation>".
StartCase read_case() {
  const char* text = std::getenv("LAUNCHER_CASE");
  StartCase c;
  if (!text) return c;
  std::string s = text;
  const std::size_t a = s.find('|'), b = s.find('|', a + 1);
  if (a == std::string::npos || b == std::string::npos) return c;
  c.name = s.substr(0, a);
  std::istringstream args(s.substr(a + 1, b - a - 1));
  for (std::string arg; args >> arg;) c.args.push_back(arg);
  c.expect = s.substr(b + 1);
  return c;
}

TEST(LauncherStart, Decision) {
  const StartCase c = read_case();
  ASSERT_FALSE(c.name.empty()) << "LAUNCHER_CASE is not set (tests.cmake gives it)";
  TempDir program, data;
  const std::string path = place_program(program.path(), c.name);
  if (c.expect != "refused" && c.expect != "unchecked" && c.expect != "missing") write_game_data(data.path());
  if (c.expect == "rebuild") {
    // Set up by kit A with a library that no longer binds (NX_TEST_GAMELIB_FAULT), beside
    // kit B.
    std::filesystem::copy_file(NX_BAD_GAMELIB_PATH, data.path() + "/game/orbel_game.so",
                               std::filesystem::copy_options::overwrite_existing);
    write_file(data.path() + "/game/build-id.txt", "version 1.2.1\nkit A\n");
    std::filesystem::create_directories(program.path() + "/game-build");
    write_file(program.path() + "/game-build/setup_game.py", "");
    write_file(program.path() + "/game-build/kit-id.txt", "B\n");
  }
  const bool refused = c.expect == "refused" || c.expect == "rebuild";
  // A mistyped name: a folder that does not exist.
  const std::string root = c.expect == "missing" ? data.path() + "/typo" : data.path();
  std::vector<std::string> env = {"NX_DATA_ROOT=" + root, "-NX_LOG", "-NX_DEMO_SCENARIO", "NX_LAUNCHER_TOUR=1"};
  // A refusal is said in the log and a box; the box needs no display to be logged.
  if (refused || c.expect == "missing") env.push_back("-DISPLAY");
  const ChildResult r = run_child(path, c.args, env);
  // Without its folder the log has only standard error.
  const std::string log = c.expect == "missing" ? r.err : read_file(data.path() + "/nx.log");
  const bool shown = log.find("launcher: shown (") != std::string::npos;
  const bool booted = log.find("entering nnMain") != std::string::npos;
  if (c.expect == "setup" || c.expect == "configuration") {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(log.find("launcher: shown (" + c.expect + "; ready; kit "), std::string::npos) << log;
    EXPECT_FALSE(booted) << log;
  } else if (c.expect == "game") {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(shown) << log;
    EXPECT_TRUE(booted) << log;
  } else if (c.expect == "unchecked") {
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_FALSE(shown) << log;
    EXPECT_EQ(log.find("game: cannot start"), std::string::npos) << log;
    EXPECT_NE(log.find("FATAL: The game code isn't built yet"), std::string::npos) << log;
  } else if (c.expect == "missing") {
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_FALSE(shown) << log;
    EXPECT_FALSE(booted) << log;
    EXPECT_NE(log.find("game: cannot start: the data folder " + root + " (named by NX_DATA_ROOT) does not exist\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("message box: Tessarine - Game setup required: The data folder " + root +
                       " (named by NX_DATA_ROOT) does not exist.\n\nCheck its name, or open orbel-launcher"),
              std::string::npos)
        << log;
    EXPECT_FALSE(file_exists(root)) << "the missing data folder was made";
  } else {
    ASSERT_TRUE(refused) << c.expect;
    const std::string why = c.expect == "rebuild" ? "The game code library was built for another ABI version of Tessarine."
                                                  : "The game code isn't built yet.";
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_FALSE(shown) << log;
    EXPECT_FALSE(booted) << log;
    EXPECT_NE(log.find("game: cannot start: " + why + " (data folder " + root + ", named by NX_DATA_ROOT)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("message box: Tessarine - Game setup required: " + why + "\n\nData folder: " + root +
                       " (named by NX_DATA_ROOT)\n\nOpen orbel-launcher, select your game files and complete Set up "
                       "game files.\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(validation_errors(), "");
}

// "--help" under either name says what the program is and how it is started, before
// anything starts (no data folder is made); an argument it does not know is named.
TEST(LauncherStart, HelpNamesTheArgumentsAndAnUnknownOneIsRefused) {
  TempDir program, data;
  const std::string root = data.path() + "/missing";
  for (const char* name : {"orbel", "orbel-launcher"}) {
    SCOPED_TRACE(name);
    const std::string path = place_program(program.path(), name);
    // Shown, the launcher would end after its page tour.
    const ChildResult help = run_child(path, {"--help"}, {"NX_DATA_ROOT=" + root, "-NX_LOG", "NX_LAUNCHER_TOUR=1"});
    EXPECT_EQ(help.code, 0) << help.err;
    for (const std::string& part : {std::string("Usage: ") + name + " [--play | --config]\n", std::string("orbel-launcher "),
                                    std::string("orbel  "), std::string("--play "), std::string("--config "),
                                    std::string("NX_DATA_ROOT"), std::string("data/data_root.txt"),
                                    std::string("Here: ") + root + "\n", std::string(NX_SOURCE_DIR) + "/README.md"})
      EXPECT_NE(help.out.find(part), std::string::npos) << part << " in:\n" << help.out;
    const ChildResult unknown =
        run_child(path, {"--play", "--fullscreen"}, {"NX_DATA_ROOT=" + root, "-NX_LOG", "NX_LAUNCHER_TOUR=1"});
    EXPECT_EQ(unknown.code, 2) << unknown.err;
    EXPECT_NE(unknown.err.find(std::string(name) + ": unknown argument \"--fullscreen\""), std::string::npos)
        << unknown.err;
    EXPECT_FALSE(file_exists(root));
  }
}

}  // namespace
}  // namespace nx::test
