// The bounded read of a small regular file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/file_read.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

namespace fs = std::filesystem;
using nx::plat::read_small_file;
using nx::plat::SmallRead;

TEST(ReadSmallFile, RegularFilesUpToTheLimit) {
  nx::test::TempDir d;
  std::string out = "stale", error;
  nx::test::write_file(d / "f", "12345");
  EXPECT_EQ(read_small_file(d / "f", 5, out, error), SmallRead::ok);
  EXPECT_EQ(out, "12345");
  EXPECT_EQ(read_small_file(d / "f", 4, out, error), SmallRead::refused);
  EXPECT_EQ(out, "");
  EXPECT_EQ(error, "larger than 4 bytes");
  nx::test::write_file(d / "empty", "");
  EXPECT_EQ(read_small_file(d / "empty", 0, out, error), SmallRead::ok);
  fs::create_symlink(d / "f", d / "link");  // a link to a regular file is read
  EXPECT_EQ(read_small_file(d / "link", 100, out, error), SmallRead::ok);
  EXPECT_EQ(out, "12345");
  EXPECT_EQ(read_small_file(d / "absent", 100, out, error), SmallRead::missing);
  fs::create_symlink(d / "absent", d / "dangling");
  EXPECT_EQ(read_small_file(d / "dangling", 100, out, error), SmallRead::missing);
}

TEST(ReadSmallFile, RefusesWhatIsNoSmallRegularFileAtOnce) {
  nx::test::TempDir d;
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    fs::path p = d / "file";
    ASSERT_TRUE(nx::test::make_hostile(p, h.kind));
    std::string out, error;
    EXPECT_EQ(read_small_file(p.string(), 1 << 20, out, error), SmallRead::refused);
    EXPECT_EQ(error.rfind(h.reason, 0), 0u) << error;
    EXPECT_TRUE(out.empty());
  }
}
