// Programs started without a shell, and the folder lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/os/plat.h"
#include "platform/os/spawn.h"
#include "tests/support/child.h"
#include "tests/support/wait.h"

using nx::test::file_exists;
using nx::test::read_file;
using nx::test::TempDir;
using nx::test::write_file;

TEST(RunAndWait, ExitCodesArgumentsAndStandardInput) {
  TempDir d;
  // A bare name such as "sh" is looked up through PATH, and the child's exit code is returned as
  // it is.
  EXPECT_EQ(nx::plat::run_and_wait("sh", {"-c", "exit 3"}), 3);
  // Arguments pass as they are, blanks and quotes included; standard input is empty.
  std::string out = d / "out";
  // Inside the script, $1 is the argument with its blanks and quotes, and $2 is the output path.
  // cat then appends standard input, and the expected text shows that input is empty.
  EXPECT_EQ(nx::plat::run_and_wait("/bin/sh", {"-c", "printf '%s|' \"$1\" > \"$2\"; cat >> \"$2\"", "sh", "a \"b\" c",
                                               out}),
            0);
  EXPECT_EQ(read_file(out), "a \"b\" c|");
  // A missing path, an unknown name, and a child killed by a signal all give -1.
  EXPECT_EQ(nx::plat::run_and_wait(d / "missing", {}), -1);
  EXPECT_EQ(nx::plat::run_and_wait("nx-no-such-program", {}), -1);
  EXPECT_EQ(nx::plat::run_and_wait("sh", {"-c", "kill -KILL $$"}), -1);
}

TEST(RunAndWait, NeverRunsAProgramFromTheCurrentFolder) {
  TempDir d;
  std::string fake = d / "nx-cwd-program";
  write_file(fake, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  std::string old_cwd = std::filesystem::current_path();
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  // An empty PATH entry and "." both name the current folder. run_and_wait must find the program
  // through neither, and PATH and the folder are put back before the check so a failure leaves
  // nothing behind.
  setenv("PATH", (":.:" + saved).c_str(), 1);
  std::filesystem::current_path(d.path());
  int code = nx::plat::run_and_wait("nx-cwd-program", {});
  std::filesystem::current_path(old_cwd);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(code, -1);
}

TEST(StartDetached, OwnSessionFolderAndEnvironment) {
  TempDir d;
  std::string out = d / "out";
  // NX_SPAWN_DROP is named in the list of variables removed for the child, so
  // ${NX_SPAWN_DROP-unset} prints "unset" while NX_SPAWN_KEEP passes through.
  setenv("NX_SPAWN_KEEP", "kept", 1);
  setenv("NX_SPAWN_DROP", "dropped", 1);
  ASSERT_TRUE(nx::plat::start_detached(
      "/bin/sh",
      {"-c", "{ pwd; echo \"$NX_SPAWN_KEEP/${NX_SPAWN_DROP-unset}\"; read -r pid comm st ppid pgrp sid rest < /proc/$$/stat; echo $sid; ls /proc/self/fd; } > out.tmp; mv out.tmp out"},
      d.path(), {"NX_SPAWN_DROP"}));
  unsetenv("NX_SPAWN_DROP");
  // The child writes out.tmp and then renames it, so once out exists it is complete.
  ASSERT_TRUE(nx::test::wait_until([&] { return file_exists(out); }, nx::test::kChildWaitLimitMs));
  std::string text = read_file(out);
  std::string want = d.path() + "\nkept/unset\n";
  ASSERT_EQ(text.substr(0, want.size()), want);
  // A session of its own, and only the standard descriptors (plus ls's own).
  std::string rest = text.substr(want.size());
  // In /proc/<pid>/stat the sixth field is the session id; it must differ from this process's
  // session.
  EXPECT_NE(std::atoi(rest.c_str()), int(getsid(0)));
  std::string fds = rest.substr(rest.find('\n') + 1);
  // Descriptors 0 to 2 plus the one ls opens to list /proc/self/fd; any descriptor inherited from
  // the test would add a line.
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
  // A missing program and a missing working folder are both reported as false.
  EXPECT_FALSE(nx::plat::start_detached(d / "missing", {}, d.path()));
  EXPECT_FALSE(nx::plat::start_detached("/bin/sh", {"-c", "true"}, d / "no-folder"));
}

// The variables set for the child reach its copy only: this process's environment (read
// by libraries on threads of their own) stays as it was.
TEST(StartDetached, SetsVariablesInTheChildsCopyOnly) {
  TempDir d;
  std::string out = d / "out";
  setenv("NX_SPAWN_REPLACED", "parent", 1);
  unsetenv("NX_SPAWN_ADDED");
  ASSERT_TRUE(nx::plat::start_detached(
      "/bin/sh", {"-c", "echo \"$NX_SPAWN_ADDED/$NX_SPAWN_REPLACED\" > out.tmp; mv out.tmp out"}, d.path(), {},
      {"NX_SPAWN_ADDED=a=b", "NX_SPAWN_REPLACED=child"}));
  ASSERT_TRUE(nx::test::wait_until([&] { return file_exists(out); }, nx::test::kChildWaitLimitMs));
  EXPECT_EQ(read_file(out), "a=b/child\n");
  EXPECT_EQ(std::getenv("NX_SPAWN_ADDED"), nullptr);
  EXPECT_STREQ(std::getenv("NX_SPAWN_REPLACED"), "parent");
  unsetenv("NX_SPAWN_REPLACED");
  int error = 0;
  // The optional error pointer receives the errno of the failed start.
  EXPECT_FALSE(nx::plat::start_detached(d / "missing", {}, d.path(), {}, {}, &error));
  EXPECT_EQ(error, ENOENT);
}

// A setting applied on another thread may grow the environment while a child starts:
// the child gets a whole copy, old or new (the thread checker's lane sees any race).
TEST(RunCapture, ChildEnvironmentWhileAnotherThreadExports) {
  std::atomic<bool> stop{false};
  // The exporter keeps rewriting 64 variables with new values while children start; each child
  // must still see the value set just before it was started.
  std::thread exporter([&] {
    for (int i = 0; !stop; ++i)
      nx::plat::export_env(("NX_TEST_GROW_" + std::to_string(i % 64)).c_str(), std::to_string(i));
  });
  for (int i = 0; i < 10; ++i) {
    nx::plat::export_env("NX_TEST_CHILD_SEES", std::to_string(i));
    std::string out;
    ASSERT_EQ(nx::plat::run_capture("sh", {"-c", "printf %s \"$NX_TEST_CHILD_SEES\""}, out), 0);
    EXPECT_EQ(out, std::to_string(i));
  }
  stop = true;
  exporter.join();
}

TEST(LockFolder, OneHolderAtATime) {
  TempDir d;
  // lock_folder returns a nonnegative handle; a second attempt while it is held, and any attempt
  // on a missing folder, return a negative value.
  int a = nx::plat::lock_folder(d.path());
  ASSERT_GE(a, 0);
  EXPECT_LT(nx::plat::lock_folder(d.path()), 0);
  nx::plat::unlock_folder(a);
  int b = nx::plat::lock_folder(d.path());
  EXPECT_GE(b, 0);
  nx::plat::unlock_folder(b);
  EXPECT_LT(nx::plat::lock_folder(d / "missing"), 0);
  // A started program does not inherit the lock.
  int c = nx::plat::lock_folder(d.path());
  std::string out = d / "out";
  // The background sleep outlives the shell. Had it inherited the lock's descriptor, the lock
  // would stay held after unlock_folder(c), and the lock at e would fail.
  ASSERT_TRUE(nx::plat::start_detached("/bin/sh", {"-c", "sleep 60 & echo $! > pid.tmp; mv pid.tmp pid"},
                                       d.path()));
  ASSERT_TRUE(nx::test::wait_until([&] { return file_exists(d / "pid"); }, nx::test::kChildWaitLimitMs));
  nx::plat::unlock_folder(c);
  int e = nx::plat::lock_folder(d.path());
  EXPECT_GE(e, 0);
  nx::plat::unlock_folder(e);
  // The leftover sleep is killed so it does not outlast the test.
  kill(std::atoi(read_file(d / "pid").c_str()), SIGKILL);
}

TEST(RunWithLimit, EndsTheWholeGroupWhenTheTimeRunsOut) {
  TempDir d;
  std::string pid_file = d / "pid";
  // The program starts a helper of its own and never ends.
  const auto t0 = std::chrono::steady_clock::now();
  // The limit is 300,000,000 ns (0.3 s), and -2 means the time ran out. The 60-second bound only
  // shows that the run did not wait for sleep 1000.
  int code = nx::plat::run_with_limit("/bin/sh", {"-c", "sleep 1000 & echo $! > \"$1\"; wait", "sh", pid_file},
                                      d.path(), 300'000'000);
  EXPECT_EQ(code, -2);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  ASSERT_TRUE(nx::test::wait_until([&] { return file_exists(pid_file) && !read_file(pid_file).empty(); }));
  pid_t helper = std::atoi(read_file(pid_file).c_str());
  ASSERT_GT(helper, 0);
  // Gone, or a zombie waiting for init to reap it.
  EXPECT_TRUE(nx::test::wait_until([&] {
    if (kill(helper, 0) != 0) return true;
    std::string stat = read_file("/proc/" + std::to_string(helper) + "/stat");
    auto close = stat.rfind(')');
    // The stat line reads "pid (comm) S ...", so the state letter sits two characters after the
    // last ')'.
    return close != std::string::npos && stat[close + 2] == 'Z';
  }));
}

TEST(RunWithLimit, ExitCodeAndFolderWithinTheLimit) {
  TempDir d;
  EXPECT_EQ(nx::plat::run_with_limit("/bin/sh", {"-c", "pwd > here; exit 4"}, d.path(), 60'000'000'000ull), 4);
  // canonical resolves any links in the temporary path, because pwd in the child prints the
  // resolved folder.
  EXPECT_EQ(read_file(d / "here"), std::filesystem::canonical(d.path()).string() + "\n");
}
