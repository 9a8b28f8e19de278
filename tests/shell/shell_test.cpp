// The shell pickers and opener against stand-in zenity and xdg-open scripts, UTF-16
// text, and the touch-control shapes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>

#include "platform/os/plat.h"
#include "platform/os/shell.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace nx::plat {
namespace {

using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

// Stand-ins on the front of PATH: each writes its arguments, one a line, to <name>.args
// and answers as STANDIN_ANSWER says ("cancel": exit 1 without output).
struct StandIns : ::testing::Test {
  // old_path is taken when the fixture is constructed, before SetUp prepends the script folder,
  // and TearDown puts it back.
  TempDir dir;
  std::string old_path = env("PATH").value_or("");
  void SetUp() override {
    // Each script writes its arguments to a temporary file first and then renames it, so a test
    // polling for "<name>.args" never reads a half-written list.
    for (const char* name : {"zenity", "xdg-open"}) {
      std::string path = dir / name;
      write_file(path,
                 "#!/bin/sh\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                 "mv \"$0.args.tmp\" \"$0.args\"\n"
                 "[ \"$STANDIN_ANSWER\" = cancel ] && exit 1\n"
                 "printf '%s\\n' \"$STANDIN_ANSWER\"\n");
      chmod(path.c_str(), 0755);
    }
    // Prepending the folder makes the shell find these scripts before any system zenity or
    // xdg-open.
    export_env("PATH", dir.path() + ":" + old_path);
  }
  void TearDown() override { export_env("PATH", old_path); }

  // The promise is shared because the completion callback is copied into the picker, which may
  // call it from elsewhere. If the answer never comes within 60 seconds, the test fails.
  std::string pick(const std::function<void(std::function<void(std::string)>)>& start) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto answer = result->get_future();
    start([result](std::string path) { result->set_value(path); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return answer.get();
  }
};

TEST_F(StandIns, FolderPickerPassesTitleAndStartFolderAndReturnsTheChoice) {
  export_env("STANDIN_ANSWER", "/home/someone/Game files");
  // The title reaches zenity as one argument with its quotes intact, and the start folder gets a
  // trailing slash.
  std::string got = pick([](auto done) { pick_folder("Choose the \"RomFS\" folder", "/srv/start", done); });
  EXPECT_EQ(got, "/home/someone/Game files");
  EXPECT_EQ(read_file(dir / "zenity.args"),
            "--file-selection\n--directory\n--title=Choose the \"RomFS\" folder\n--filename=/srv/start/\n");
  export_env("STANDIN_ANSWER", "cancel");
  EXPECT_EQ(pick([](auto done) { pick_folder("T", "", done); }), "");
  // An empty start folder leaves out the --filename argument altogether.
  EXPECT_EQ(read_file(dir / "zenity.args"), "--file-selection\n--directory\n--title=T\n");
}

TEST_F(StandIns, ImagePickerFiltersImagesAndCancelGivesEmpty) {
  export_env("STANDIN_ANSWER", "/tmp/me.png");
  EXPECT_EQ(pick([](auto done) { pick_image(done); }), "/tmp/me.png");
  EXPECT_EQ(read_file(dir / "zenity.args"), "--file-selection\n--file-filter=Images | *.jpg *.jpeg *.png\n");
  export_env("STANDIN_ANSWER", "cancel");
  EXPECT_EQ(pick([](auto done) { pick_image(done); }), "");
}

// With no zenity on PATH, the callback must still run with an empty path; otherwise pick would
// time out.
TEST_F(StandIns, MissingPickerGivesEmpty) {
  export_env("PATH", "/nonexistent");
  EXPECT_EQ(pick([](auto done) { pick_image(done); }), "");
}

TEST_F(StandIns, OpenFolderMakesFoldersButNotWebAddresses) {
  export_env("STANDIN_ANSWER", "");
  std::string folder = dir / "new/inner";
  // The missing nested folders are created synchronously, but xdg-open runs later, so the test
  // waits for its argument file.
  open_folder(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  ASSERT_TRUE(nx::test::wait_until([&] { return nx::test::file_exists(dir / "xdg-open.args"); }, nx::test::kChildWaitLimitMs));
  EXPECT_EQ(read_file(dir / "xdg-open.args"), folder + "\n");
  std::filesystem::remove(dir / "xdg-open.args");

  // Working in dir means that if the address were treated as a path, an "https:" folder would
  // appear here. The last check shows none does, and the spaces, semicolon and $(x) reach xdg-open
  // as one unchanged argument.
  std::filesystem::current_path(dir.path());
  open_folder("https://example.org/a b;$(x)");
  ASSERT_TRUE(nx::test::wait_until([&] { return nx::test::file_exists(dir / "xdg-open.args"); }, nx::test::kChildWaitLimitMs));
  EXPECT_EQ(read_file(dir / "xdg-open.args"), "https://example.org/a b;$(x)\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "https:"));
}

TEST(Utf16, ConvertsAndReplacesMalformedSequences) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"Quick Settings", u"Quick Settings"},
      {"日本語 العربية", u"日本語 العربية"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xC3", u"a\uFFFD"},            // cut short
      {"\xC0\xAF", u"\uFFFD"},          // overlong
      {"\xED\xA0\x80", u"\uFFFD"},      // a surrogate
      {"\xFF" "b", u"\uFFFDb"},
  };
  // Each malformed case must give U+FFFD for the bad sequence while the valid text around it is
  // kept.
  for (auto& [in, out] : cases) EXPECT_EQ(utf16(in), out) << in;
}

// The two overlay tests each skip under the other's setting of NX_OVERLAY_DEMO, so exactly one of
// them runs in any entry.
TEST(TouchOverlay, NothingWithoutTheDemoSwitch) {
  if (env_flag("NX_OVERLAY_DEMO")) GTEST_SKIP() << "runs in the entry without NX_OVERLAY_DEMO";
  OverlayShape out[16];
  EXPECT_EQ(touch_overlay(out, 16), 0u);
}

// The shapes are filled in a fixed order, buttons first and the stick last, up to the room given.
// Room for 5 stops at ZR, 16 yields all 10 with the stick at index 9, and 9 drops only the stick.
TEST(TouchDemo, ButtonsThenTheStickAsRoomAllows) {
  if (!env_flag("NX_OVERLAY_DEMO")) GTEST_SKIP() << "runs in the entry with NX_OVERLAY_DEMO=1";
  OverlayShape out[16];
  EXPECT_EQ(touch_overlay(out, 0), 0u);
  ASSERT_EQ(touch_overlay(out, 5), 5u);
  EXPECT_FLOAT_EQ(out[4].x, 0.955f);  // ZR, not the stick
  EXPECT_FLOAT_EQ(out[4].opacity, 0.22f);
  ASSERT_EQ(touch_overlay(out, 16), 10u);
  EXPECT_FLOAT_EQ(out[0].x, 0.905f);
  EXPECT_FLOAT_EQ(out[0].radius, 0.105f);
  EXPECT_FLOAT_EQ(out[9].x, 0.15f);
  EXPECT_FLOAT_EQ(out[9].y, 0.72f);
  EXPECT_FLOAT_EQ(out[9].radius, 0.12f);
  EXPECT_FLOAT_EQ(out[9].opacity, 0.1f);
  ASSERT_EQ(touch_overlay(out, 9), 9u);
  EXPECT_FLOAT_EQ(out[8].x, 0.455f);  // Minus
}

}  // namespace
}  // namespace nx::plat
