// The lookup's switches, each run as a CTest entry of its own, and the trace of a whole
// run of the demo game.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/hle.h"
#include "runtime/loader.h"
#include "tests/gamelib/data/game_data.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/child.h"

using nx::u64;

namespace {

u64 lookup(nx::CPU& cpu, const char* name) {
  cpu.x[0] = reinterpret_cast<u64>(name);
  nx::call(cpu, nvn_test::main_symbol("nvn_lookup"));
  return cpu.x[0];
}

std::string trace() { return nx::test::read_file(nvn_test::load_game() + "/nvn_trace.txt"); }

}  // namespace

// With NX_NVN_REAL every looked-up name also has its driver address traced.
TEST(LookupSwitch, RealTracesEveryName) {
  nvn_test::load_game();
  nx::CPU cpu = nvn_test::fresh_cpu();
  lookup(cpu, "nvnDeviceGetInteger");
  lookup(cpu, "nvnEventSignal");
  lookup(cpu, "nvnTextureBuilderGetWidth");
  std::string t = trace();
  bool on = std::getenv("NX_NVN_REAL") != nullptr;
  for (const char* line : {"# real nvnDeviceGetInteger = ", "# real nvnEventSignal = ", "# real nvnDeviceGetProcAddress = "})
    EXPECT_EQ(t.find(line) != std::string::npos, on) << line << "\n" << t;
  if (!std::getenv("NX_NVN_NO_DRIVER"))
    EXPECT_NE(t.find("# real nvnTextureBuilderGetWidth = sdk+"), std::string::npos) << t;
}

// The size setters forward to the driver; with NX_TRACE_RESOLUTION_BUILDERS the sizes
// that look like a render resolution are logged once per caller and size.
TEST(LookupSwitch, ResolutionBuilders) {
  nvn_test::load_game();
  nx::CPU cpu = nvn_test::fresh_cpu();
  u64 builder = nvn_test::guest_block(128);
  u64 defaults = lookup(cpu, "nvnTextureBuilderSetDefaults");
  u64 size2d = lookup(cpu, "nvnTextureBuilderSetSize2D");
  u64 width = lookup(cpu, "nvnTextureBuilderSetWidth");
  u64 format = lookup(cpu, "nvnTextureBuilderSetFormat");
  EXPECT_EQ(nx::describe(size2d), "hle:nvnTextureBuilderSetSize2D");
  auto run = [&](u64 fn, std::vector<u64> args) {
    for (size_t i = 0; i < args.size(); ++i) cpu.x[i] = args[i];
    cpu.x[30] = nvn_test::main_symbol("nvn_storage") + 4;
    nx::call(cpu, fn);
  };
  run(defaults, {builder});
  run(format, {builder, 37});
  testing::internal::CaptureStderr();
  run(size2d, {builder, 1920, 1080});
  run(size2d, {builder, 1920, 1080});  // the same caller and size: once
  run(size2d, {builder, 1000, 1000});  // neither 16:9 nor a large square
  run(size2d, {builder, 1024, 1024});
  run(width, {builder, 2560});         // 2560 x 1024: not logged
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cpu.x[0], builder);  // registers as they were
  EXPECT_EQ(cpu.x[1], 2560u);
  u64 get_width = nx::find_symbol("nvnTextureBuilderGetWidth"), get_height = nx::find_symbol("nvnTextureBuilderGetHeight");
  run(get_width, {builder});
  EXPECT_EQ(cpu.x[0], 2560u);  // forwarded to the driver's setters
  run(get_height, {builder});
  EXPECT_EQ(cpu.x[0], 1024u);
  bool on = std::getenv("NX_TRACE_RESOLUTION_BUILDERS") != nullptr;
  char line[200];
  std::snprintf(line, sizeof line, "resolution builder: nvnTextureBuilderSetSize2D %llx -> 1920x1080 flags 0 target 1 "
                "format 0x25 lr main+", (unsigned long long)builder);
  size_t first = err.find(line);
  EXPECT_EQ(first != std::string::npos, on) << err;
  if (on) EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
  EXPECT_EQ(err.find("-> 1000x1000"), std::string::npos) << err;
  EXPECT_EQ(err.find("-> 1024x1024") != std::string::npos, on) << err;
  EXPECT_EQ(err.find("-> 2560x1024"), std::string::npos) << err;
  EXPECT_EQ(err.find("driver proc"), std::string::npos) << err;
}

// A run of the demo game: the bootstrap line, 32 numbered lines of a marker called 40
// times, and the per-name counts written on the way out.
TEST(DemoTrace, ChildRunWritesTheTraceAndItsSummary) {
  nx::test::TempDir dir;
  nx::test::write_game_data(dir.path());
  nx::test::ChildResult r = nx::test::run_child(
      NX_ORBEL_PATH, {"--play"},
      {"NX_DATA_ROOT=" + dir.path(), "NX_DEMO_SCENARIO=nvn", "-NX_LOG", "-NX_GAMELIB", "-NX_TRACE", "-NX_NVN_REAL"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string t = nx::test::read_file(dir / "nvn_trace.txt");
  EXPECT_EQ(t.rfind("# nvnBootstrapLoader(nvnDeviceGetProcAddress)\n", 0), 0u) << t;
  for (int n = 0; n < 32; ++n) {
    char line[80];
    std::snprintf(line, sizeof line, "\n%8d nvnQueueDemoMarker(", n);
    EXPECT_NE(t.find(line), std::string::npos) << n << "\n" << t;
  }
  EXPECT_EQ(t.find(" 32 nvnQueueDemoMarker("), std::string::npos) << t;
  EXPECT_NE(t.find("\n\n# calls per proc\n        40 nvnQueueDemoMarker\n"), std::string::npos) << t;
  EXPECT_NE(r.err.find("[guest] demo: nvn render target storage 8847360 bytes"), std::string::npos) << r.err;
}
