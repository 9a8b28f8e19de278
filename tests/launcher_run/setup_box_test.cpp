// The game executable's "Game setup required" box on a display: it ends with the game,
// however the game is ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/launcher_run/program_copy.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

std::vector<std::string> boxes() { return find_windows({"Game setup required"}); }

TEST(SetupBox, EndsWhenTheGameIsEndedBySigterm) {
  std::string why;
  if (!start_display(640, 360, why)) GTEST_SKIP() << why;
  TempDir program, data;
  Background game({place_program(program.path(), "orbel")}, {"NX_DATA_ROOT=" + data.path()});
  ASSERT_TRUE(eventually([&] { return game.poll() >= 0 || !boxes().empty(); }))
      << "no box; log:\n" << read_file(data.path() + "/nx.log");
  ASSERT_EQ(game.poll(), -1) << read_file(data.path() + "/nx.log");
  ASSERT_EQ(kill(game.pid(), SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return game.poll() >= 0; })) << "the game did not end";
  const bool gone = eventually([] { return boxes().empty(); });
  // What the game left behind is in its process group.
  if (!gone) killpg(game.pid(), SIGKILL);
  EXPECT_TRUE(gone) << "the box outlived the game";
}

}  // namespace
}  // namespace nx::test
