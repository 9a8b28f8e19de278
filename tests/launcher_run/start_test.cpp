// The start-up decision, one CTest entry a case (tests.cmake): the program under a name,
// with arguments and switches, either shows the launcher (which the page tour ends), boots
// the demo in its own process, or refuses a data folder that is not set up.
#include <gtest/gtest.h>

#include <cstdlib>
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
  // "setup", "configuration" (launcher shown), "game", "refused", or "unchecked" (no
  // launcher and no setup check on a folder that is not set up: the boot itself fails)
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
  if (c.expect != "refused" && c.expect != "unchecked") write_game_data(data.path());
  std::vector<std::string> env = {"NX_DATA_ROOT=" + data.path(), "-NX_LOG", "-NX_DEMO_SCENARIO",
                                  "NX_LAUNCHER_TOUR=1"};
  // A refusal is said in the log and a box; the box needs no display to be logged.
  if (c.expect == "refused") env.push_back("-DISPLAY");
  const ChildResult r = run_child(path, c.args, env);
  const std::string log = read_file(data.path() + "/nx.log");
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
  } else {
    ASSERT_EQ(c.expect, "refused");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_FALSE(shown) << log;
    EXPECT_FALSE(booted) << log;
    EXPECT_NE(log.find("game: cannot start: The game code isn't built yet.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("message box: Tessarine - Game setup required: The game code isn't built yet.\n\nOpen "
                       "orbel-launcher, select your game files and complete Set up game files.\n"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(validation_errors(), "");
}

}  // namespace
}  // namespace nx::test
