// The bounded read of a small regular file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/os/file_open.h"
#include "platform/os/file_read.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/support/hostile_file.h"

namespace fs = std::filesystem;
using nx::plat::read_small_file;
using nx::plat::SmallRead;

// The limit is inclusive: a 5-byte file reads with a limit of 5 and is refused with 4. Links to
// regular files are followed, while an absent path answers missing rather than refused, whether it
// is named directly or reached through a dangling link.
TEST(ReadSmallFile, RegularFilesUpToTheLimit) {
  nx::test::TempDir d;
  // out starts as "stale" so the first check shows that a successful read replaces the string
  // rather than appending to it.
  std::string out = "stale", error;
  nx::test::write_file(d / "f", "12345");
  EXPECT_EQ(read_small_file(d / "f", 5, out, error), SmallRead::ok);
  EXPECT_EQ(out, "12345");
  // A refusal also clears out: the earlier "12345" must be gone, and error names the limit it
  // broke.
  EXPECT_EQ(read_small_file(d / "f", 4, out, error), SmallRead::refused);
  EXPECT_EQ(out, "");
  EXPECT_EQ(error, "larger than 4 bytes");
  nx::test::write_file(d / "empty", "");
  // An empty file fits a limit of zero, since zero bytes is not larger than zero.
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
    // A 1 MiB limit is passed, and every hostile kind is still refused before any of it is read.
    EXPECT_EQ(read_small_file(p.string(), 1 << 20, out, error), SmallRead::refused);
    // rfind with position 0 is a prefix test: error must begin with the kind's reason and may
    // carry more detail after it.
    EXPECT_EQ(error.rfind(h.reason, 0), 0u) << error;
    EXPECT_TRUE(out.empty());
  }
}

// Streams for reading and writing open regular files only, never blocking: what stands
// in a file's place is refused and left as it was.
TEST(OpenRegular, RegularFilesOnlyWhateverTheMode) {
  nx::test::TempDir d;
  std::string error;
  for (const char* mode : {"rb", "r", "wb", "w", "ab", "r+b", "w+b"}) {
    SCOPED_TRACE(mode);
    for (const auto& h : nx::test::hostile_files()) {
      // The "huge" kind is left out because only read_small_file's size limit refuses it.
      if (std::string(h.kind) == "huge") continue;
      SCOPED_TRACE(h.kind);
      fs::path p = d / "file";
      ASSERT_TRUE(nx::test::make_hostile(p, h.kind));
      EXPECT_EQ(nx::plat::open_regular(p.string(), mode, error), nullptr);
      EXPECT_EQ(error, h.reason);
      // fopen_utf8 must turn away the same paths in every mode, so both ways of opening go through
      // the same check.
      EXPECT_EQ(nx::plat::fopen_utf8(p.string(), mode), nullptr);
    }
  }
  const std::string p = d / "regular";
  std::FILE* f = nx::plat::open_regular(p, "wbx", error);
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(std::fputs("abc", f), 1);
  EXPECT_EQ(std::fclose(f), 0);
  // "x" makes the open exclusive: the second attempt fails because the first one created the file.
  EXPECT_EQ(nx::plat::open_regular(p, "wbx", error), nullptr);  // exists
  f = nx::plat::open_regular(p, "ab", error);
  ASSERT_NE(f, nullptr);
  std::fputs("de", f);
  std::fclose(f);
  f = nx::plat::open_regular(p, "rb", error);
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  // Five bytes come back: "abc" from the exclusive write and "de" from the append. The zeroed
  // buffer supplies the terminator that EXPECT_STREQ needs.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  EXPECT_STREQ(buf, "abcde");
  std::fclose(f);
  EXPECT_EQ(nx::plat::open_regular(d / "absent", "rb", error), nullptr);
  // A failed open of a missing path leaves errno at ENOENT, so callers can tell absence apart from
  // a refusal.
  EXPECT_EQ(errno, ENOENT);
}
