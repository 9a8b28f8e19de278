// The log: both outputs, line length, rotation of the previous run's log, fatal stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/child.h"

using nx::test::read_file;
using nx::test::run_child;
using nx::test::TempDir;

TEST(Log, LongLineIsCutToSameLengthInBothOutputs) {
  TempDir dir;
  // A 3000-character line is cut to 2047 characters plus the newline. Standard error and nx.log
  // under NX_DATA_ROOT must hold the identical line.
  auto r = run_child(NX_CHILD_PATH, {"longlog", "3000"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  ASSERT_EQ(r.code, 0);
  std::string expected = std::string(2047, 'x') + "\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(read_file(dir / "nx.log"), expected);
}

// Each run moves the existing nx.log to nx.log.prev, replacing the older one, so only one earlier
// run is kept. Several lines in one run land in a single file, so the move happens once per run,
// not once per line.
TEST(Log, RunsRotateThePreviousLogOnce) {
  TempDir dir;
  std::vector<std::string> env = {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"};
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "first run"}, env).code, 0);
  EXPECT_FALSE(nx::test::file_exists(dir / "nx.log.prev"));
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "second run"}, env).code, 0);
  EXPECT_EQ(read_file(dir / "nx.log"), "second run\n");
  EXPECT_EQ(read_file(dir / "nx.log.prev"), "first run\n");
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "third run", "log", "more"}, env).code, 0);
  EXPECT_EQ(read_file(dir / "nx.log"), "third run\nmore\n");
  EXPECT_EQ(read_file(dir / "nx.log.prev"), "second run\n");
}

TEST(Log, RunWithoutMessagesLeavesThePreviousLog) {
  TempDir dir;
  std::vector<std::string> env = {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"};
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "kept"}, env).code, 0);
  // The "root" command logs nothing: no rotation happens, and "kept" stays in nx.log without any
  // .prev.
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"root"}, env).code, 0);
  EXPECT_EQ(read_file(dir / "nx.log"), "kept\n");
  EXPECT_FALSE(nx::test::file_exists(dir / "nx.log.prev"));
}

TEST(Log, NxLogNamesTheFileAndItsPrev) {
  TempDir dir, data;
  std::string path = dir / "my.log";
  // NX_LOG gives the file's full path and .prev is appended to that path; nothing is written under
  // the data root.
  std::vector<std::string> env = {"NX_DATA_ROOT=" + data.path(), "NX_LOG=" + path};
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "one"}, env).code, 0);
  ASSERT_EQ(run_child(NX_CHILD_PATH, {"log", "two"}, env).code, 0);
  EXPECT_EQ(read_file(path), "two\n");
  EXPECT_EQ(read_file(path + ".prev"), "one\n");
  EXPECT_FALSE(nx::test::file_exists(data / "nx.log"));
}

TEST(Log, UnopenableLogStillReachesStandardError) {
  TempDir dir;
  const std::string log = dir / "missing/folder/x.log";
  // The log's folder does not exist, so every open fails; the run still exits 0 and each line
  // still reaches standard error.
  auto r = run_child(NX_CHILD_PATH, {"log", "a", "log", "b"}, {"NX_DATA_ROOT=" + dir.path(), "NX_LOG=" + log});
  EXPECT_EQ(r.code, 0);
  // Said once, though every line tries the open again.
  EXPECT_EQ(r.err, "log: cannot open the log file " + log +
                       " (No such file or directory): the log goes to standard error only\na\nb\n");
}

TEST(Log, FatalLogsOneLineAndExitsWithOne) {
  TempDir dir;
  // The fatal command writes "FATAL: " plus its text to both outputs and ends the run with code 1,
  // so the final "log never" is not carried out.
  auto r = run_child(NX_CHILD_PATH, {"log", "before", "fatal", "bad 7", "log", "never"},
                     {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "before\nFATAL: bad 7\n");
  EXPECT_EQ(read_file(dir / "nx.log"), "before\nFATAL: bad 7\n");
}

TEST(Log, NxLogNamingADeviceIsNeverMovedAside) {
  TempDir dir;
  std::string link = dir / "sink";
  // Through the link, NX_LOG names /dev/null: the link stays in place, still resolves to a
  // character device, and no .prev appears.
  std::filesystem::create_symlink("/dev/null", link);
  auto r = run_child(NX_CHILD_PATH, {"log", "dropped"}, {"NX_DATA_ROOT=" + dir.path(), "NX_LOG=" + link});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_character_file(link));
  EXPECT_FALSE(nx::test::file_exists(link + ".prev"));
}

// A pipe no one reads as NX_LOG: the open never blocks, the lines go to standard error.
TEST(Log, NxLogNamingAPipeNoOneReadsNeverBlocks) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  // A write-only open of a FIFO without a reader either blocks or, when opened non-blocking,
  // fails. The child must take the failing path and fall back to standard error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto r = run_child(NX_CHILD_PATH, {"log", "a", "log", "b"}, {"NX_DATA_ROOT=" + dir.path(), "NX_LOG=" + fifo}, 60);
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("log: cannot open the log file " + fifo), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a\nb\n"), std::string::npos) << r.err;
}
