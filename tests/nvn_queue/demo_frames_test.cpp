// The demo end to end: `orbel --play` records, submits and presents three frames, two
// counter reports each.
#include <gtest/gtest.h>

#include <string>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/vk_validation.h"

namespace {

// The whole program under the thread sanitizer, with the fifth of a processor a lane's
// job gets on two loaded cores, needs about two minutes to bring its device up and end:
// its child limit is the entry's own, less room to report the child's output.
constexpr int kDemoLimitSeconds = 280;

TEST(DemoFrames, RecordsSubmitsAndPresentsThreeFramesAndExits0) {
  nx::test::TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::ChildResult r = nx::test::run_child(
      NX_ORBEL_PATH, {"--play"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG", "-NX_DEMO_SCENARIO"}, kDemoLimitSeconds);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string log = nx::test::read_file(dir / "nx.log");
  size_t at = 0;
  for (const char* line : {"nvnBootstrapLoader(nvnDeviceGetProcAddress)", "nvn: window ", "3 textures (3 active)",
                           "nvn: present #1 (texture 0)", "nvn: present #2 (texture 1)",
                           "[guest] demo: 3 frames presented, last counter report 6", "[guest] demo: done"}) {
    size_t p = log.find(line, at);
    ASSERT_NE(p, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = p;
  }
  EXPECT_EQ(log.find("nvn: present #3"), std::string::npos);
  EXPECT_EQ(nx::test::validation_errors(), "");
}

}  // namespace
