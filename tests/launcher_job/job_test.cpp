// The setup job against stand-in kit scripts: the output protocol, results, cancels
// and children that die with the launcher.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/job.h"
#include "platform/os/job_process.h"
#include "platform/os/plat.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

namespace fs = std::filesystem;
using nx::launcher::Job;
using nx::test::TempDir;

namespace {

const std::string kPython = "/usr/bin/python3";
const std::string kKit = NX_KIT_DIR;

void wait_done(Job& job) {
  while (job.running.load()) nx::plat::sleep_ns(5'000'000);
}

struct Seen {
  float progress;
  std::string caption;
  std::vector<std::string> lines;
  int code;
};

// Runs the emitting script on `bytes` with exit code `code`.
Seen emit(const std::string& bytes, int code = 0) {
  TempDir d;
  nx::test::write_file(d / "out", bytes);
  Job job;
  job.start({kPython, "-u", kKit + "/emit.py", d / "out", std::to_string(code)});
  wait_done(job);
  std::lock_guard lock(job.mutex);
  return {job.progress.load(), job.caption, job.last_lines, job.exit_code.load()};
}

// A file of /proc; "" when it cannot be read (its process may end while we read).
std::string proc_text(const fs::path& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
    std::fclose(f);
  }
  return text;
}

// Whether a live (not zombie) process is in the process group.
bool group_alive(int group) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_text(e.path() / "stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    int ppid, pgrp;
    if (rest >> state >> ppid >> pgrp && pgrp == group && state != 'Z') return true;
  }
  return false;
}

// A SIGKILL takes effect a moment after it is sent: waits for the group to go, giving
// up after a minute.
bool group_ends(int group) {
  for (int i = 0; i < 6000 && group_alive(group); ++i) nx::plat::sleep_ns(10'000'000);
  return !group_alive(group);
}

bool alive(int pid) {
  const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

std::vector<int> pids_of(const std::string& line) {
  std::istringstream in(line.substr(line.find("pids ") + 5));
  int a = 0, b = 0;
  in >> a >> b;
  return {a, b};
}

// A marker argument no other process carries: the kit scripts pass it to every process
// they start, so that what is left of a job can be found.
std::string new_marker() {
  static int n = 0;
  return "nx-job-test-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// The live processes whose command line holds `marker` as an argument.
std::vector<int> marked(const std::string& marker) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream args(proc_text(e.path() / "cmdline"));
    for (std::string arg; std::getline(args, arg, '\0');)
      if (arg == marker && alive(std::stoi(name))) {
        out.push_back(std::stoi(name));
        break;
      }
  }
  return out;
}

// Waits up to a minute for every marked process to end. Kills those still there, so
// that a failing test leaves nothing behind.
bool none_left(const std::string& marker) {
  for (int i = 0; i < 6000 && !marked(marker).empty(); ++i) nx::plat::sleep_ns(10'000'000);
  const std::vector<int> left = marked(marker);
  for (int pid : left) ::kill(pid, SIGKILL);
  return left.empty();
}

// The kit's "pids" line, waited for up to a minute; "" when it did not come.
std::string pids_line(Job& job) {
  for (int i = 0; i < 6000 && job.running.load(); ++i) {
    {
      std::lock_guard lock(job.mutex);
      for (const std::string& l : job.last_lines)
        if (l.rfind("pids ", 0) == 0) return l;
    }
    nx::plat::sleep_ns(10'000'000);
  }
  return "";
}

}  // namespace

TEST(Job, OutputProtocol) {
  struct Case {
    const char* what;
    std::string bytes;
    float progress;
    std::string caption;
    std::vector<std::string> lines;
  } cases[] = {
      {"number alone", "progress 0.5\n", 0.5f, "Starting", {}},
      {"above one", "progress 1.7 Done\n", 1.0f, "Done", {}},
      {"below zero", "progress 0.5\nprogress -3\n", 0.0f, "Starting", {}},
      {"nan", "progress 0.5\nprogress nan\n", 0.0f, "Starting", {}},
      {"no number", "progress\nprogress abc\n", 0.0f, "Starting", {"progress", "progress abc"}},
      {"CR LF", "progress 0.25 Step two\r\nplain\r\r\n", 0.25f, "Step two", {"plain"}},
      {"caption kept", "progress 0.2 One\nprogress 0.3\n", 0.3f, "One", {}},
      {"last line without LF", "a\nb", 0.0f, "Starting", {"a", "b"}},
      {"no extra empty line", "a\n\n\n", 0.0f, "Starting", {"a"}},
      {"CR alone stays in the line", "x\ry\r\n", 0.0f, "Starting", {"x\ry"}},
      {"white space", "progress   0.75    spaced  caption \n", 0.75f, "spaced  caption ", {}},
      {"600-byte caption", "progress 0.5 " + std::string(600, 'c') + "\n", 0.5f, std::string(511, 'c'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen s = emit(c.bytes);
    EXPECT_EQ(s.code, 0);
    EXPECT_FLOAT_EQ(s.progress, c.progress);
    EXPECT_EQ(s.caption, c.caption);
    EXPECT_EQ(s.lines, c.lines);
  }
}

TEST(Job, KeepsTheLatestTwelveLinesAndTheExitCode) {
  std::string bytes;
  std::vector<std::string> want;
  for (int i = 1; i <= 13; ++i) {
    bytes += "line " + std::to_string(i) + "\n";
    if (i >= 2) want.push_back("line " + std::to_string(i));
  }
  Seen s = emit(bytes, 3);
  EXPECT_EQ(s.lines, want);
  EXPECT_EQ(s.code, 3);
}

// A line that never ends is handed on in 64 KiB pieces rather than held whole.
TEST(Job, EndlessLineIsCut) {
  const std::size_t piece = Job::kMaxPending;
  Seen s = emit(std::string(piece, 'a') + std::string(piece, 'b') + "tail");
  ASSERT_EQ(s.lines.size(), 3u);
  EXPECT_EQ(s.lines[0], std::string(piece, 'a'));
  EXPECT_EQ(s.lines[1], std::string(piece, 'b'));
  EXPECT_EQ(s.lines[2], "tail");
}

TEST(Job, MissingInterpreter) {
  Job job;
  job.start({"/nonexistent/python3", "-u", kKit + "/emit.py"});
  wait_done(job);
  EXPECT_EQ(job.exit_code.load(), 1);
  std::lock_guard lock(job.mutex);
  EXPECT_EQ(job.last_lines, std::vector<std::string>{"error: couldn't start /nonexistent/python3 (error 2)"});
}

TEST(Job, CancelEndsTheWholeGroup) {
  Job job;
  job.start({kPython, "-u", kKit + "/sleeper.py"});
  std::string pids;
  while (pids.empty()) {
    ASSERT_TRUE(job.running.load());
    std::lock_guard lock(job.mutex);
    for (const std::string& l : job.last_lines)
      if (l.rfind("pids ", 0) == 0) pids = l;
    if (pids.empty()) nx::plat::sleep_ns(5'000'000);
  }
  EXPECT_EQ(job.caption, "Waiting");
  // A second start during the run changes nothing.
  job.start({kPython, "-u", kKit + "/emit.py", "/nonexistent", "0"});
  EXPECT_EQ(job.exit_code.load(), -1);
  const std::vector<int> p = pids_of(pids);
  ASSERT_TRUE(alive(p[0]) && alive(p[1]));
  job.cancel();
  wait_done(job);
  EXPECT_EQ(job.exit_code.load(), 2);
  EXPECT_TRUE(group_ends(p[0]));
  EXPECT_FALSE(alive(p[1]));
}

// A helper that left the job's process group and session, an orphan holding the output
// pipe, ends with the cancel too, and the run ends instead of waiting for that pipe:
// even with a process outside the job (this one) holding it as well.
TEST(Job, CancelEndsProcessesThatLeftTheGroup) {
  const std::string marker = new_marker();
  Job job;
  job.start({kPython, "-u", kKit + "/escaper.py", marker});
  const std::string pids = pids_line(job);
  ASSERT_FALSE(pids.empty()) << "the kit did not say its process ids";
  const std::vector<int> p = pids_of(pids);
  ASSERT_TRUE(alive(p[0]) && alive(p[1]));
  // The stray says its id before its exec is through, and a process in the middle of
  // one shows no arguments for a moment.
  EXPECT_TRUE(nx::test::wait_until([&] { return marked(marker).size() == 2u; })) << marked(marker).size();
  const int held = ::open(("/proc/" + std::to_string(p[1]) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(held, 0);
  job.cancel();
  for (int i = 0; i < 6000 && job.running.load(); ++i) nx::plat::sleep_ns(10'000'000);
  EXPECT_FALSE(job.running.load()) << "the run still waits for the pipe a minute after the cancel";
  EXPECT_TRUE(none_left(marker));
  if (held >= 0) ::close(held);
  wait_done(job);
  EXPECT_EQ(job.exit_code.load(), 2);
}

// A cancel that comes before the worker has started the child still ends it.
TEST(Job, CancelRightAfterTheStart) {
  for (int i = 0; i < 3; ++i) {
    Job job;
    job.start({kPython, "-u", kKit + "/sleeper.py"});
    job.cancel();
    wait_done(job);
    EXPECT_EQ(job.exit_code.load(), 2);
  }
}

// The destructor of a running job ends its child and joins the worker.
TEST(Job, DestroyedWhileRunning) {
  std::vector<int> p;
  {
    Job job;
    job.start({kPython, "-u", kKit + "/sleeper.py"});
    for (;;) {
      std::lock_guard lock(job.mutex);
      if (!job.last_lines.empty()) {
        p = pids_of(job.last_lines.back());
        break;
      }
    }
  }
  EXPECT_TRUE(group_ends(p[0]));
}

// The launcher's process ends while the job runs, by SIGKILL or through exit_process:
// the kit and every process it started go with it, a helper in the kit's group as well
// as an orphan in a session of its own.
TEST(Job, ChildrenDieWithTheLauncher) {
  for (const char* script : {"sleeper.py", "escaper.py"})
    for (const char* mode : {"wait", "exit"}) {
      SCOPED_TRACE(std::string(script) + " " + mode);
      const std::string marker = new_marker();
      TempDir data;  // the driver's log
      nx::plat::export_env("NX_DATA_ROOT", data.path());
      // The driver ends through exit_process with its job's worker not joined, as the
      // program does: under ThreadSanitizer that is no leak worth failing on.
      const std::string tsan = nx::plat::env("TSAN_OPTIONS").value_or("");
      if (tsan.find("report_thread_leaks") == std::string::npos)
        nx::plat::export_env("TSAN_OPTIONS", tsan + " report_thread_leaks=0");
      nx::plat::JobChild driver;
      int error = 0;
      ASSERT_TRUE(nx::plat::job_start({NX_JOB_DRIVER_PATH, mode, kPython, kKit + "/" + script, marker}, driver, error))
          << error;
      std::string out;
      char buf[256];
      auto said = [&] {
        std::size_t at = out.find("driver: pids ");
        return at != std::string::npos && out.find('\n', at) != std::string::npos;
      };
      while (!said()) {
        std::uint64_t n = nx::plat::job_read(driver, buf, sizeof buf);
        ASSERT_GT(n, 0u) << out;
        out.append(buf, n);
      }
      const std::vector<int> p = pids_of(out.substr(out.find("driver: pids ")));
      ASSERT_GT(p[0], 0);
      if (std::string(mode) == "wait") {
        // The kit and its helper, beside the driver and what it forked.
        EXPECT_TRUE(nx::test::wait_until([&] { return marked(marker).size() >= 2u; })) << marked(marker).size();
        ::kill(driver.kit_pid, SIGKILL);
        while (nx::plat::job_read(driver, buf, sizeof buf) > 0) {
        }
        EXPECT_EQ(nx::plat::job_wait(driver), 1);
      } else {
        while (nx::plat::job_read(driver, buf, sizeof buf) > 0) {
        }
        EXPECT_EQ(nx::plat::job_wait(driver), 0);
      }
      EXPECT_TRUE(none_left(marker)) << "processes of the job outlived the launcher";
      EXPECT_FALSE(alive(p[0]));
    }
}
