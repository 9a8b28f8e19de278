// The diagnostic-file writer (the free-space floor, failed writes, what is no regular
// file), the script and trigger files, and own-process reads.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/plat.h"
#include "platform/os/process_memory.h"
#include "tests/support/hostile_file.h"
#include "tools/diag_file.h"
#include "tools/play_state.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("play_diag_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + std::to_string(nx::plat::monotonic_ns()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(DiagFile, WritesAndClosesWhole) {
  TempDir dir;
  const std::string p = (dir.path / "a.txt").string();
  nx::tools::DiagFile f;
  ASSERT_TRUE(f.open(p, "w", "test", 0));
  EXPECT_TRUE(f.print("x=%d\n", 5));
  EXPECT_TRUE(f.flush());
  EXPECT_TRUE(f.close());
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "x=5\n");
}

TEST(DiagFile, RefusesBelowTheFloor) {
  TempDir dir;
  std::uint64_t free = 0;
  ASSERT_TRUE(nx::plat::free_space(dir.path.string(), free));
  const std::string p = (dir.path / "b.txt").string();
  nx::tools::DiagFile f;
  EXPECT_FALSE(f.open(p, "w", "test", free + (std::uint64_t(1) << 40)));
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(f.write("x", 1));
}

// Only regular files are written: a pipe no one reads, a device or a folder at the
// path is refused at once and stays as it was.
TEST(DiagFile, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  for (const auto& h : nx::test::hostile_files()) {
    if (std::string(h.kind) == "huge") continue;  // a regular file: written over
    SCOPED_TRACE(h.kind);
    const fs::path p = dir.path / "out";
    ASSERT_TRUE(nx::test::make_hostile(p, h.kind));
    nx::tools::DiagFile f;
    EXPECT_FALSE(f.open(p.string(), "w", "test", 0));
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(fs::exists(fs::symlink_status(p)));
  }
  nx::tools::DiagFile f;
  EXPECT_FALSE(f.open("/dev/full", "w", "test", 0));
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// A write that fails stops the output and keeps what was written before it: the file
// size limit makes the write fail part-way.
TEST(DiagFile, AFailedWriteKeepsWhatWasWritten) {
  TempDir dir;
  const std::string p = (dir.path / "rec.txt").string();
  nx::tools::DiagFile f;
  ASSERT_TRUE(f.open(p, "w", "test", 0));
  ASSERT_TRUE(f.print("first line\n"));
  ASSERT_TRUE(f.flush());
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big(1 << 16, 'x');
  const bool ok = f.write(big.data(), big.size()) && f.flush();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, was);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(f.is_open());
  EXPECT_FALSE(f.close());
  ASSERT_TRUE(fs::exists(p));
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s.rfind("first line\n", 0), 0u);
}

// Script and replay files: at most 16 MiB, regular files only, refused at once.
TEST(ScriptFile, HostileFilesAreRefusedAtOnce) {
  TempDir dir;
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    const fs::path p = dir.path / "script";
    ASSERT_TRUE(nx::test::make_hostile(p, h.kind));
    std::string out = "stale";
    const nx::play::ScriptFile r = nx::play::read_script_file(p.string(), out);
    EXPECT_EQ(r, std::string(h.kind) == "huge" ? nx::play::ScriptFile::too_large : nx::play::ScriptFile::refused);
    EXPECT_TRUE(out.empty());
  }
  nx::test::write_file((dir.path / "ok").string(), "0:A\n");
  std::string out;
  EXPECT_EQ(nx::play::read_script_file((dir.path / "ok").string(), out), nx::play::ScriptFile::ok);
  EXPECT_EQ(out, "0:A\n");
}

// A trigger is a regular file that exists; anything else there never stops the caller.
TEST(TriggerFile, OnlyARegularFileTriggers) {
  TempDir dir;
  const fs::path p = dir.path / "trigger";
  EXPECT_FALSE(nx::tools::trigger_present(p.string(), "test"));
  for (const auto& h : nx::test::hostile_files()) {
    SCOPED_TRACE(h.kind);
    ASSERT_TRUE(nx::test::make_hostile(p, h.kind));
    // A large regular file is a trigger all the same: it is never read.
    EXPECT_EQ(nx::tools::trigger_present(p.string(), "test"), std::string(h.kind) == "huge");
  }
  fs::remove_all(p);
  nx::test::write_file(p.string(), "");
  EXPECT_TRUE(nx::tools::trigger_present(p.string(), "test"));
}

TEST(ReadMemory, FullCountsOnly) {
  constexpr std::uint64_t kBase = 0x3F00200000, kPage = 4096;
  ASSERT_TRUE(nx::plat::reserve(kBase, 4 * kPage));
  ASSERT_TRUE(nx::plat::commit(kBase, 2 * kPage));
  auto* p = reinterpret_cast<unsigned char*>(kBase);
  p[kPage + 10] = 7;
  unsigned char buf[2 * kPage];
  EXPECT_TRUE(nx::plat::read_memory(kBase, buf, 2 * kPage));
  EXPECT_EQ(buf[kPage + 10], 7);
  EXPECT_FALSE(nx::plat::read_memory(kBase + kPage, buf, 2 * kPage));  // runs into an inaccessible page
  EXPECT_FALSE(nx::plat::read_memory(kBase + 2 * kPage, buf, 8));      // inaccessible
  EXPECT_FALSE(nx::plat::read_memory(0, buf, 8));                      // unmapped
  EXPECT_FALSE(nx::plat::read_memory(~std::uint64_t(0) - 3, buf, 8));  // wraps
  EXPECT_TRUE(nx::plat::read_memory(0, buf, 0));
  ASSERT_TRUE(nx::plat::decommit(kBase, kPage));
  EXPECT_FALSE(nx::plat::read_memory(kBase, buf, 8));
}
