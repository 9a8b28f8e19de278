// The demo end to end: its first frame, dumped, is its clear colour in every pixel.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

namespace {

TEST(DemoClear, FirstFrameIsTheClearColour) {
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
  std::set<std::string> colours;
  for (size_t at = header.size(); at < ppm.size(); at += 3) colours.insert(ppm.substr(at, 3));
  ASSERT_EQ(colours.size(), 1u);
  // The first frame clears to (0, 0.5, 1, 1).
  const std::string c = *colours.begin();
  EXPECT_EQ(u_char(c[0]), 0);
  EXPECT_NEAR(u_char(c[1]), 128, 1);
  EXPECT_EQ(u_char(c[2]), 255);
  EXPECT_EQ(nx::test::validation_errors(), "");
}

}  // namespace
