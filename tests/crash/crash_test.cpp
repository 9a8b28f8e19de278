// Crash reports, the throw tracer, the write watch and the command line, each in a
// child process of its own.
#include <gtest/gtest.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"

using nx::test::run_child;
using nx::test::TempDir;

namespace {

constexpr int kKilledBySegv = 128 + 11;
constexpr int kKilledBySigill = 128 + 4;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Whether a hardware write breakpoint on this machine really fires (virtual machines
// may accept one and never trigger it).
bool hardware_breakpoints_fire() {
  static volatile std::uint64_t target = 0;
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  attr.bp_type = HW_BREAKPOINT_W;
  attr.bp_addr = reinterpret_cast<std::uint64_t>(&target);
  attr.bp_len = HW_BREAKPOINT_LEN_8;
  attr.sample_period = 1;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  int fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  if (fd < 0) return false;
  target = 1;
  target = 2;
  long long hits = 0;
  bool fired = read(fd, &hits, sizeof hits) == sizeof hits && hits > 0;
  close(fd);
  return fired;
}

}  // namespace

TEST(Crash, ReportListsHostFramesAndEndsWithTheSignal) {
  TempDir dir;
  auto r = run_child(NX_CHILD_PATH, {"crash"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  EXPECT_EQ(r.code, kKilledBySegv);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("CRASH: exception 0000000b at orbel\\+[0-9a-f]+ \\(tools/symbolize.py for the exe\\), "
                        "data address 0\n")))
      << r.err;
  EXPECT_GE(count(r.err, "  host #"), 2) << r.err;
  EXPECT_LE(count(r.err, "  host #"), 16);
  EXPECT_NE(r.err.find("  host #0  orbel+"), std::string::npos) << r.err;
  std::string log = nx::test::read_file(dir / "nx.log");
  EXPECT_NE(log.find("  host #0  orbel+"), std::string::npos);
  EXPECT_EQ(r.err.compare(0, log.size(), log), 0) << "both outputs hold the same report";
  // No guest thread runs here: the report ends after the host frames.
  EXPECT_EQ(r.err.find("guest lr"), std::string::npos) << r.err;
  size_t last = r.err.find('\n', r.err.rfind("  host #"));
  EXPECT_EQ(r.err.find("\n  ", last), std::string::npos) << r.err;
}

// A fault inside the report (reading guest registers a host thread does not have)
// would report a second crash and end by SIGSEGV: the report ends by the trap's own
// signal, with one report.
TEST(Crash, ReportOnAHostThreadEndsThroughItsOwnSignal) {
  TempDir dir;
  auto r = run_child(NX_CHILD_PATH, {"trap"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  EXPECT_EQ(r.code, kKilledBySigill) << r.err;
  EXPECT_NE(r.err.find("CRASH: exception 00000004 at orbel+"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.err, "CRASH:"), 1) << r.err;
  EXPECT_GE(count(r.err, "  host #"), 1) << r.err;
  EXPECT_EQ(r.err.find("guest lr"), std::string::npos) << r.err;
}

// A crash while the allocator is taken (by the crashing thread inside malloc, or by
// another thread) still writes its whole report, to standard error and "nx.log", and
// ends by the signal. The child ends with 97 at the report's first allocation.
TEST(Crash, ReportWhileTheAllocatorIsTakenNeverAllocates) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // beside the crash line and the host frames
  } cases[] = {
      {{"inmalloc"}, {}},  // the report opens the log
      {{"log", "logged before", "inmalloc"}, {"logged before\n"}},
      {{"log", "logged before", "beside"}, {"logged before\n"}},
      {{"guest", "inmalloc"},
       {"  guest lr hle:a_replaced_function_with_a_long_name  sp ", "  x28 ", "  at lr hle:a_replaced_function"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.args.size() > 1 ? " after " + c.args.front() : ""));
    TempDir dir;
    nx::test::write_file(dir / "nx.log", "the previous run\n");
    auto r = run_child(NX_HEAP_CHILD_PATH, c.args, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
    if (r.out == "no interposer\n") GTEST_SKIP() << "built with a sanitizer's allocator";
    EXPECT_EQ(r.code, kKilledBySegv) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("CRASH: exception 0000000b at orbel\\+[0-9a-f]+ .*\n"
                                                    "  host #0  orbel\\+[0-9a-f]+\n")))
        << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    std::string log = nx::test::read_file(dir / "nx.log");
    EXPECT_EQ(r.err.compare(0, log.size(), log), 0) << "the log holds the same lines:\n" << log;
    EXPECT_NE(log.find("  host #0  orbel+"), std::string::npos) << log;
    EXPECT_EQ(nx::test::read_file(dir / "nx.log.prev"), "the previous run\n");
  }
}

TEST(Crash, CrashWhileTheLogLockIsHeldStillReports) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
  auto r = run_child(NX_CHILD_PATH, {"crashinlog"}, {"NX_DATA_ROOT=" + dir.path(), "NX_LOG=" + fifo});
  EXPECT_EQ(r.code, kKilledBySegv);
  EXPECT_NE(r.err.find("CRASH: exception 0000000b"), std::string::npos) << r.err;
}

TEST(ThrowTrace, LogsTheHostStackAndTheThrowProceeds) {
  TempDir dir;
  auto r = run_child(NX_CHILD_PATH, {"throw"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "caught traced\n");
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^C\\+\\+ throw, host stack: orbel\\+[0-9a-f]+ "))) << r.err;
}

TEST(WriteWatch, ReportsThirtyWritesThenDisarms) {
  TempDir dir;
  auto r = run_child(NX_CHILD_PATH, {"watch", "40"}, {"NX_DATA_ROOT=" + dir.path(), "-NX_LOG"});
  ASSERT_EQ(r.code, 0) << r.err;
  if (r.out == "armed 0\n") GTEST_SKIP() << "the kernel refuses hardware breakpoints to this process";
  if (!hardware_breakpoints_fire())
    GTEST_SKIP() << "this machine accepts hardware breakpoints but never triggers them (virtual debug registers)";
  EXPECT_EQ(count(r.err, "WATCH: "), 30) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("WATCH: [0-9a-f]+ written \\(now 1\\) at orbel\\+[0-9a-f]+")))
      << r.err;
  EXPECT_NE(r.err.find("(now 1e)"), std::string::npos);  // the 30th write
  EXPECT_EQ(r.err.find("(now 1f)"), std::string::npos);  // nothing after it
}

TEST(ProgramArgs, ArgumentsWithoutTheProgramPath) {
  auto r = run_child(NX_CHILD_PATH, {"args", "--play", "a b", ""});
  EXPECT_EQ(r.out, "--play\na b\n\n");
  auto none = run_child(NX_CHILD_PATH, {"args"});
  EXPECT_EQ(none.out, "");
}
