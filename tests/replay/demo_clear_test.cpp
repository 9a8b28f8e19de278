// The demo end to end: its first frame, dumped, is cleared to the scene's clear colour
// where nothing is drawn.
#include <gtest/gtest.h>

#include <string>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

namespace {

TEST(DemoClear, FirstFrameIsClearedWhereNothingIsDrawn) {
  nx::test::TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::ChildResult r = nx::test::run_child(
      NX_ORBEL_PATH, {"--play"},
      {"NX_DATA_ROOT=" + dir.path(), "NX_DUMP_FRAMES=1", "-NX_LOG", "-NX_DEMO_SCENARIO"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string ppm = nx::test::read_file(dir / "frames/00001.ppm");
  const std::string header = "P6\n64 64\n255\n";
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  ASSERT_EQ(ppm.size(), header.size() + 64 * 64 * 3);
  // The top right corner and the bottom left one: the clear (0, 0.25, 0.5, 1).
  for (const int at : {2 * 64 + 61, 62 * 64 + 1}) {
    const std::string c = ppm.substr(header.size() + 3 * at, 3);
    EXPECT_EQ(u_char(c[0]), 0) << at;
    EXPECT_NEAR(u_char(c[1]), 64, 1) << at;
    EXPECT_NEAR(u_char(c[2]), 128, 1) << at;
  }
  EXPECT_EQ(nx::test::validation_errors(), "");
}

}  // namespace
