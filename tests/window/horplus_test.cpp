// NX_ORBEL_HORPLUS on the demo's frame loop: the camera aspect follows the real game
// window: each size is written and logged once, at the first present after a resize.
#include <gtest/gtest.h>

#include <string>

#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"
#include "tests/support/screen.h"
#include "tests/support/x_windows.h"
#include "tests/window/background.h"

namespace nx::test {
namespace {

size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(DemoHorPlus, AspectFollowsTheWindow) {
  std::string why;
  if (!start_display(2880, 1200, why)) GTEST_SKIP() << why;
  if (run_child("sh", {"-c", "command -v xdotool"}).code != 0) GTEST_SKIP() << "xdotool is not installed";
  TempDir dir;
  write_game_data(dir.path());
  write_file(dir.path() + "/pc-settings.ini", "width=1920\nheight=1080\n");
  Background p({NX_ORBEL_PATH, "--play"},
               {"NX_DATA_ROOT=" + dir.path(), "NX_DEMO_SCENARIO=frames", "NX_ORBEL_HORPLUS=1"});
  const std::string log = dir.path() + "/nx.log";
  // Past the demo's own frames the loop presents until the window closes.
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0 || read_file(log).find("[guest] demo: done") != std::string::npos; }))
      << read_file(log);
  ASSERT_EQ(p.poll(), -1) << read_file(log);
  const std::string start = "widescreen perspective: runtime camera aspect 1.77778 from window 1920 x 1080";
  EXPECT_EQ(count_of(read_file(log), start), 1u) << read_file(log);
  const std::string id = find_window({.title = "Tarrowfell Orbel", .pid = p.pid()});
  ASSERT_FALSE(id.empty());

  struct Step {
    const char *w, *h, *line;
  } steps[] = {{"2560", "1080", "widescreen perspective: runtime camera aspect 2.37037 from window 2560 x 1080"},
               {"2400", "1000", "widescreen perspective: runtime camera aspect 2.40000 from window 2400 x 1000"}};
  for (const Step& s : steps) {
    ASSERT_EQ(run_child("xdotool", {"windowsize", id, s.w, s.h}).code, 0);
    EXPECT_TRUE(eventually([&] { return read_file(log).find(s.line) != std::string::npos; })) << read_file(log);
  }
  ASSERT_TRUE(request_close(std::stoul(id)));
  ASSERT_TRUE(eventually([&] { return p.poll() >= 0; })) << "still running after the close request";
  EXPECT_EQ(p.poll(), 0);
  // Hundreds of presents went by at the first size and between the resizes.
  const std::string text = read_file(log);
  for (const std::string& line : {start, std::string(steps[0].line), std::string(steps[1].line)})
    EXPECT_EQ(count_of(text, line), 1u) << line;
  EXPECT_EQ(count_of(text, "widescreen perspective:"), 3u) << text;
}

}  // namespace
}  // namespace nx::test
