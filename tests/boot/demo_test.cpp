// The program end to end: `orbel --play` on a data folder holding the demo game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/os/library.h"
#include "runtime/gamelib.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/support/child.h"

using nx::test::ChildResult;
using nx::test::TempDir;

namespace {

constexpr int kKilledBySegv = 128 + 11;

// Runs the program on a fresh demo data folder with extra environment.
struct DemoRun {
  TempDir dir;
  ChildResult r;
  std::string log;
  explicit DemoRun(std::vector<std::string> env, bool with_game = true,
                   const std::function<void(const std::string&)>& prepare = {}) {
    if (with_game) nx::test::write_game_data(dir.path());
    if (prepare) prepare(dir.path());
    env.push_back("NX_DATA_ROOT=" + dir.path());
    for (const char* name : {"NX_LOG", "NX_GAMELIB", "NX_TRACE", "NX_THROW_TRACE", "NX_WATCH", "NX_ASPECT_PROFILE",
                             "NX_DEMO_SCENARIO", "NX_SETUP_SCRIPT", "NX_SETUP_PYTHON"}) {
      bool set = false;
      for (const std::string& e : env) set |= e.rfind(std::string(name) + "=", 0) == 0;
      if (!set) env.push_back(std::string("-") + name);
    }
    r = nx::test::run_child(NX_ORBEL_PATH, {"--play"}, env);
    if (nx::test::file_exists(dir / "nx.log")) log = nx::test::read_file(dir / "nx.log");
  }
};

// Whether every line appears in text, in this order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t p = text.find(l, at);
    if (p == std::string::npos) return ::testing::AssertionFailure() << "missing after offset " << at << ": " << l;
    at = p + l.size();
  }
  return ::testing::AssertionSuccess();
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(Demo, RunsFromStartUpToTheExitCall) {
  DemoRun run({});
  EXPECT_EQ(run.r.code, 0) << run.r.err;
  EXPECT_TRUE(in_order(run.log, {"game code: " + run.dir.path() + "/game/orbel_game.so (",
                                 "\nloaded main at 4000000000 (", "\nloaded sdk at 4008000000 (",
                                 "\nlinked: 28 to HLE, ",
                                 "\nentering nn::init::Start at sdk+", "(_ZN2nn4init5StartEmmPFvvES2_+0)\n",
                                 "sdk constructors: 1\n", "main constructors: 1\n", "entering nnMain\n",
                                 "[guest] demo: hello from nnMain\n",
                                 "[guest] demo: worker thread running with 5ec0\n",
                                 "[guest] demo: worker thread joined with result 0\n",
                                 "[guest] demo: sm: GetService(apm) answered 0\n",
                                 "fs: mounted rom: -> " + run.dir.path() + "/extract/romfs\n",
                                 "[guest] demo: read " + std::to_string(std::strlen(nx::test::kDemoText)) +
                                     " bytes of rom:/demo/greeting.txt: " + nx::test::kDemoText + "\n",
                                 "vi: layer created -> native window ", "[guest] demo: native window ",
                                 "[guest] demo: setjmp came back with 7\n", "[guest] demo: done\n",
                                 "svcExitProcess\n"}))
      << run.log;
  EXPECT_EQ(run.log.find("main .tdata"), std::string::npos) << "the demo has no thread-local data";
  EXPECT_EQ(run.log.find("FATAL"), std::string::npos);
}

// The demo's file read goes through the replaced SDK functions: a missing content
// file is their path-not-found, and the demo carries on.
TEST(Demo, MissingContentFileIsPathNotFound) {
  DemoRun run({}, true, [](const std::string& dir) {
    ASSERT_EQ(std::remove((dir + "/" + nx::test::kDemoTextFile).c_str()), 0);
  });
  EXPECT_EQ(run.r.code, 0) << run.r.err;
  EXPECT_TRUE(in_order(run.log, {"[guest] demo: rom:/demo/greeting.txt not read: result 202\n",
                                 "[guest] demo: done\n"}))
      << run.log;
}

TEST(Demo, WithoutTheGameLibraryStopsWithTheBuildHint) {
  // The game executable's setup check would refuse the folder first; headless skips it.
  DemoRun run({"NX_HEADLESS=1"}, false);
  EXPECT_EQ(run.r.code, 1);
  EXPECT_NE(run.r.err.find("FATAL: The game code isn't built yet: no orbel_game.so was found."), std::string::npos)
      << run.r.err;
}

// A guest fault: the host frames, the guest register file and its frame chain, then
// the process ends killed by the signal.
TEST(Demo, GuestFaultGivesTheCrashReport) {
  DemoRun run({"NX_DEMO_SCENARIO=crash"});
  EXPECT_EQ(run.r.code, kKilledBySegv) << run.r.err;
  const std::string& e = run.r.err;
  EXPECT_TRUE(std::regex_search(e, std::regex("CRASH: exception 0000000b at orbel_game\\.so\\+[0-9a-f]+ "
                                              "\\(tools/symbolize.py for the exe\\), data address 4010000000\n")))
      << e;
  EXPECT_NE(e.find("  host #0  orbel_game.so+"), std::string::npos);
  EXPECT_GE(count(e, "  host #"), 3);
  EXPECT_LE(count(e, "  host #"), 16);
  EXPECT_TRUE(std::regex_search(e, std::regex("  guest lr main\\+[0-9a-f]+ \\(demo_worker\\+4\\)  sp 6a[0-9a-f]+  "
                                              "tpidr 6a[0-9a-f]+  tpidrro 6a[0-9a-f]+\n")))
      << e;
  EXPECT_EQ(count(e, "\n  x"), 8);
  EXPECT_NE(e.find("  x0  0000000000c0ffee "), std::string::npos);
  EXPECT_TRUE(std::regex_search(e, std::regex("  x28 [0-9a-f]{16} 0000005000100800 [0-9a-f]{16} 0000006a[0-9a-f]{8}\n")))
      << "x28, fp, lr and sp in the last line: " << e;
  EXPECT_TRUE(std::regex_search(e, std::regex("  #0  main\\+[0-9a-f]+ \\(nnMain\\+8\\)  \\(fp 5000100800\\)\n"))) << e;
  // The report reaches the log file too, in the same order.
  EXPECT_TRUE(in_order(run.log, {"[guest] demo: hello from nnMain", "CRASH: exception 0000000b", "  host #0 ",
                                 "  guest lr ", "  x28 ", "  #0  main+"}))
      << run.log;
}

// A long jump nothing takes is a fatal stop; the throw tracer shows each throw only
// when switched on, and never changes where the throw goes.
TEST(Demo, LongJumpWithoutSetjmpAndTheThrowTracer) {
  struct Case {
    const char* trace;
    bool traced;
  } cases[] = {{"1", true}, {"1yes", true}, {"0", false}, {"yes", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    DemoRun run({"NX_DEMO_SCENARIO=longjmp", std::string("NX_THROW_TRACE=") + c.trace});
    EXPECT_EQ(run.r.code, 1);
    EXPECT_NE(run.r.err.find("FATAL: longjmp to buffer 5000100400 with no setjmp frame\n"), std::string::npos)
        << run.r.err;
    EXPECT_EQ(run.r.err.find("C++ throw, host stack: orbel+") != std::string::npos, c.traced) << run.r.err;
  }
  // The game's own setjmp frame still takes its jump with the tracer on.
  DemoRun traced({"NX_THROW_TRACE=1"});
  EXPECT_EQ(traced.r.code, 0);
  EXPECT_TRUE(in_order(traced.log, {"C++ throw, host stack: orbel+", "[guest] demo: setjmp came back with 7"}))
      << traced.log;
}

// When the guest's start-up code comes back, the program ends at once with code 0
// although a guest thread still runs.
TEST(Demo, StartUpReturningEndsTheProcess) {
  DemoRun to_lr({"NX_DEMO_SCENARIO=return"});
  EXPECT_EQ(to_lr.r.code, 0);
  EXPECT_TRUE(in_order(to_lr.log, {"[guest] demo: returning from nnMain\n", "nn::init::Start returned\n"}))
      << to_lr.log;
  DemoRun to_host({"NX_DEMO_SCENARIO=return-host"});
  EXPECT_EQ(to_host.r.code, 0);
  EXPECT_TRUE(in_order(to_host.log, {"[guest] demo: returning from nnMain\n", "returned from nn::init::Start\n"}))
      << to_host.log;
}

// The main guest thread has the host stack of any guest thread, far beyond the 8 MiB
// the process's first thread usually gets.
TEST(Demo, MainGuestThreadHasA64MiBHostStack) {
  DemoRun run({"NX_DEMO_SCENARIO=deep-stack"});
  EXPECT_EQ(run.r.code, 0) << run.r.err;
  EXPECT_TRUE(in_order(run.log, {"[guest] demo: 48 MiB of host stack used\n", "svcExitProcess\n"})) << run.log;
}

TEST(Demo, TraceSwitch) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"1x", true}, {"0", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    DemoRun run({std::string("NX_TRACE=") + c.value});
    EXPECT_EQ(run.r.code, 0);
    EXPECT_EQ(run.log.find("svc 0x27 from ") != std::string::npos, c.on);
  }
}

// An ultrawide profile runs the kit's layout tool first; a failure stops the program
// with a message box (shown only with a display, so these runs have none).
TEST(Demo, UltrawideProfileWithoutItsToolsStops) {
  DemoRun run({"NX_ASPECT_PROFILE=21:9", "-DISPLAY"});
  EXPECT_EQ(run.r.code, 1);
  EXPECT_NE(run.log.find("ultrawide: missing layout preparation tools"), std::string::npos);
  EXPECT_NE(run.log.find("message box: Tessarine - Ultrawide setup: Ultrawide setup tools are missing."),
            std::string::npos);
  EXPECT_EQ(run.log.find("game code:"), std::string::npos);
  DemoRun wide({"NX_ASPECT_PROFILE=16:9"});
  EXPECT_EQ(wide.r.code, 0);
}

TEST(Demo, UltrawideLayoutTool) {
  TempDir kit;
  nx::test::write_file(kit / "setup_game.py", "");
  std::filesystem::create_directories(kit / "tools");
  // The copy in "tools" wins over the one in the kit folder itself.
  nx::test::write_file(kit / "orbel_uw_prepare.py", "import sys\nsys.exit(5)\n");
  const std::vector<std::string> kit_env = {"NX_ASPECT_PROFILE=21:9", "NX_SETUP_SCRIPT=" + kit / "setup_game.py",
                                            "NX_SETUP_PYTHON=/usr/bin/python3"};
  nx::test::write_file(kit / "tools/orbel_uw_prepare.py",
                       "import sys\nprint('progress 0.5 Layouts')\nprint('prepared ' + ' '.join(sys.argv[1:]))\n");
  DemoRun ok(kit_env);
  EXPECT_EQ(ok.r.code, 0) << ok.log;
  EXPECT_TRUE(in_order(ok.log, {"launcher: setup: prepared --data-root " + ok.dir.path() + "\n",
                                "entering nnMain\n"}))
      << ok.log;
  EXPECT_EQ(ok.log.find("progress"), std::string::npos);

  nx::test::write_file(kit / "tools/orbel_uw_prepare.py", "import sys\nprint('no layouts here')\nsys.exit(3)\n");
  std::vector<std::string> failing = kit_env;
  failing.push_back("-DISPLAY");
  DemoRun bad(failing);
  EXPECT_EQ(bad.r.code, 1);
  EXPECT_TRUE(in_order(bad.log, {"launcher: setup: no layouts here\n", "ultrawide: layout preparation failed (3)\n",
                                 "message box: Tessarine - Ultrawide setup: Could not prepare ultrawide layouts "
                                 "from your game files. See data/nx.log for details.\n"}))
      << bad.log;
  EXPECT_EQ(bad.log.find("entering nnMain"), std::string::npos);
}

// NX_WATCH: a value that is no number watches address 0 and nothing fires; a guest
// word the start-up code writes reports its write where the machine fires hardware
// breakpoints.
TEST(Demo, WriteWatchSwitch) {
  DemoRun none({"NX_WATCH=zz"});
  EXPECT_EQ(none.r.code, 0);
  EXPECT_NE(none.log.find("watching writes to 0\n"), std::string::npos) << none.log;
  EXPECT_EQ(none.log.find("WATCH:"), std::string::npos);

  // The address of the main module's initialisation status word.
  std::string error;
  nx::plat::Library handle{};
  nx::GameLibBind bind = nx::open_library(nx::test::game_lib_build_path(), error, &handle);
  ASSERT_TRUE(bind) << error;
  const nx::ModuleInfo* main = bind(nullptr)->main;
  nx::u64 status = 0;
  for (nx::u64 i = 0; i < main->symbol_count; ++i)
    if (std::strcmp(main->symbols[i].name, "main_init_status") == 0) status = main->base + main->symbols[i].value;
  ASSERT_NE(status, 0u);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", (unsigned long long)status);
  DemoRun watched({std::string("NX_WATCH=") + hex});
  EXPECT_EQ(watched.r.code, 0);
  EXPECT_NE(watched.log.find("watching writes to " + std::string(hex + 2) + "\n"), std::string::npos) << watched.log;
  if (watched.log.find("WATCH: ") == std::string::npos)
    GTEST_SKIP() << "no hardware breakpoint fired (refused, or virtual debug registers that never trigger)";
  EXPECT_TRUE(in_order(watched.log, {"WATCH: " + std::string(hex + 2) + " written (now 1) at ", "  guest lr "}));
}
