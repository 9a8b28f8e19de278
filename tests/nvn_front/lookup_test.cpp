// Name lookups the console's way: the guest's bootstrap call, then one lookup per name,
// each answered by a host function, the guest's own driver or a traced stub.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nvn/front/nvn_trace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "tests/nvn_front/nvn_guest_fixture.h"
#include "tests/support/child.h"

using nx::u64;
using nvn_test::main_symbol;
using nvn_test::sdk_symbol;

namespace {

enum Served { kHost, kDriver, kStub };

bool no_driver() { return std::getenv("NX_NVN_NO_DRIVER") != nullptr; }

std::vector<u64> resolve(nx::CPU& cpu, const std::vector<const char*>& names) {
  std::vector<u64> pointers, out(names.size(), ~u64(0));
  for (const char* n : names) pointers.push_back(reinterpret_cast<u64>(n));
  cpu.x[0] = reinterpret_cast<u64>(pointers.data());
  cpu.x[1] = names.size();
  cpu.x[2] = reinterpret_cast<u64>(out.data());
  nx::call(cpu, main_symbol("nvn_resolve_names"));
  return out;
}

u64 loader_calls() { return *reinterpret_cast<u64*>(sdk_symbol("driver_loader_calls")); }

std::string trace() { return nx::test::read_file(nvn_test::load_game() + "/nvn_trace.txt"); }

// The trace only grows: each test reads what was written since it started. The game's
// lookup asks the bootstrap loader once and keeps the answer: each test starts as the
// game does, with none kept.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    nvn_test::load_game();
    *reinterpret_cast<u64*>(main_symbol("nvn_get_proc")) = 0;
    start_ = trace().size();
  }
  std::string trace_since_start() const { return trace().substr(start_); }
  nx::CPU cpu = nvn_test::fresh_cpu();

 private:
  size_t start_ = 0;
};

}  // namespace

TEST_F(Lookup, EachNameComesOutHostDriverOrStub) {
  struct Case {
    const char* name;
    Served served;
    u64 stub_answer;
  } cases[] = {
      {"nvnBootstrapLoader", kHost, 0},
      {"nvnDeviceGetProcAddress", kHost, 0},
      {"nvnDeviceGetInteger", kHost, 0},
      {"nvnTextureBuilderGetStorageSize", kHost, 0},
      {"nvnTextureBuilderGetStorageAlignment", kHost, 0},
      {"nvnTextureBuilderGetStorageClass", kHost, 0},
      {"nvnTextureBuilderGetRawStorageClass", kHost, 0},
      {"nvnTextureBuilderSetWidth", kHost, 0},
      {"nvnTextureBuilderSetHeight", kHost, 0},
      {"nvnTextureBuilderSetSize1D", kHost, 0},
      {"nvnTextureBuilderSetSize2D", kHost, 0},  // matches the driver pattern, registered wins
      {"nvnTextureBuilderSetSize3D", kHost, 0},
      {"nvnTextureBuilderSetDefaults", kDriver, 0},
      {"nvnTextureBuilderSetFlags", kDriver, 0},
      {"nvnTextureBuilderSetTarget", kDriver, 0},
      {"nvnTextureBuilderSetFormat", kDriver, 0},
      {"nvnTextureBuilderSetDepth", kDriver, 0},
      {"nvnTextureBuilderSetLevels", kDriver, 0},
      {"nvnTextureBuilderSetSamples", kDriver, 0},
      {"nvnTextureBuilderSetStride", kDriver, 0},
      {"nvnTextureBuilderGetFlags", kDriver, 0},
      {"nvnTextureBuilderGetTarget", kDriver, 0},
      {"nvnTextureBuilderGetFormat", kDriver, 0},
      {"nvnTextureBuilderGetWidth", kDriver, 0},
      {"nvnTextureBuilderGetHeight", kDriver, 0},
      {"nvnTextureBuilderGetDepth", kDriver, 0},
      {"nvnTextureBuilderGetLevels", kDriver, 0},
      {"nvnTextureBuilderGetSamples", kDriver, 0},
      {"nvnTextureBuilderGetStride", kDriver, 0},
      {"nvnTextureViewSetDefaults", kDriver, 0},
      {"nvnTextureViewSetLevels", kDriver, 0},
      {"nvnTextureViewGetLevels", kDriver, 0},
      {"nvnTextureViewGetFormat", kDriver, 0},
      {"nvnTextureViewGetSwizzle", kDriver, 0},
      {"nvnSamplerBuilderSetDefaults", kDriver, 0},
      {"nvnSamplerBuilderGetMinMagFilter", kDriver, 0},
      {"nvnSamplerBuilderGetLodClamp", kDriver, 0},
      {"nvnSamplerBuilderGetMaxAnisotropy", kDriver, 0},
      {"nvnBlendStateSetDefaults", kDriver, 0},
      {"nvnBlendStateGetBlendFunc", kDriver, 0},
      {"nvnColorStateGetBlendEnable", kDriver, 0},
      {"nvnVertexAttribStateGetFormat", kDriver, 0},
      {"nvnVertexStreamStateGetStride", kDriver, 0},
      {"nvnPolygonStateGetCullFace", kDriver, 0},
      {"nvnDepthStencilStateGetDepthFunc", kDriver, 0},
      {"nvnChannelMaskStateGetChannelMask", kDriver, 0},
      {"nvnMultisampleStateGetAlphaToCoverageEnable", kDriver, 0},
      {"nvnBlendStateSetAdvancedMode", kStub, 0},
      {"nvnSamplerBuilderSetBorderColor", kStub, 0},
      {"nvnEventInitialize", kStub, 1},
      {"nvnCounterReportInitialize", kStub, 1},
      {"nvnEventSignal", kStub, 0},
      {"nvnDeviceSetDebugLabel", kStub, 0},
      {"nvnDeviceInstallDebugCallback", kStub, 0},
      {"nvnTextureBuilder", kStub, 0},  // the pattern needs text after "Builder"
      {"nvnInitializeLater", kStub, 1},
      {"sdk_add", kStub, 0},  // a guest export, but not an NVN driver function
      {"(null)", kStub, 0},
      {"nvnQueueDemoMarker", kStub, 0},
  };
  std::vector<const char*> names;
  for (const Case& c : cases) names.push_back(c.name);
  std::vector<u64> got = resolve(cpu, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Served served = c.served == kDriver && no_driver() ? kStub : c.served;
    switch (served) {
      case kHost:
        EXPECT_NE(nx::hle_lookup(c.name), nullptr);
        EXPECT_EQ(got[i], nx::hle_address(c.name));
        break;
      case kDriver:
        EXPECT_EQ(got[i], nx::find_symbol(c.name));
        EXPECT_EQ(nx::describe(got[i]).rfind("sdk+", 0), 0u) << nx::describe(got[i]);
        break;
      case kStub: {
        EXPECT_EQ(nx::hle_lookup(c.name), nullptr);
        EXPECT_EQ(nx::describe(got[i]), std::string("hle:") + c.name);
        nx::CPU call_cpu = nvn_test::fresh_cpu();
        call_cpu.x[0] = 0x77;
        nx::call(call_cpu, got[i]);
        EXPECT_EQ(call_cpu.x[0], c.stub_answer);
        break;
      }
    }
  }
  std::string t = trace_since_start();
  EXPECT_EQ(t.rfind("# nvnBootstrapLoader(nvnDeviceGetProcAddress)\n", 0), 0u) << t;
  // Driver addresses are traced once per process, whichever test asked first.
  if (!no_driver())
    EXPECT_NE(trace().find("# real nvnBlendStateSetDefaults = sdk+"), std::string::npos) << trace();
}

TEST_F(Lookup, EmptyAndNullNames) {
  resolve(cpu, {"nvnDeviceGetInteger"});  // the bootstrap line first
  std::string before = trace();
  nx::HostFn get_proc = nx::hle_lookup("nvnDeviceGetProcAddress");
  // Names are read from guest memory, as a game's own lie there.
  auto guest_text = [](const std::string& text) {
    const u64 at = nvn_test::guest_block(text.size() + 1);
    std::memcpy(reinterpret_cast<void*>(at), text.c_str(), text.size() + 1);
    return at;
  };
  cpu.x[0] = 0;
  cpu.x[1] = guest_text("");
  get_proc(cpu);
  EXPECT_EQ(cpu.x[0], 0u);
  EXPECT_EQ(trace(), before);  // an empty name writes no trace line
  cpu.x[1] = 0;
  get_proc(cpu);
  EXPECT_EQ(cpu.x[0], nx::hle_address("(null)"));
  cpu.x[1] = guest_text(std::string(300, 'x'));
  get_proc(cpu);
  EXPECT_EQ(nx::describe(cpu.x[0]), "hle:" + std::string(256, 'x'));
}

// A stub no other test calls, so that its count starts here. Lines are numbered across
// all stubs of the process: from 0 in a process of its own.
TEST_F(Lookup, StubCalledFortyTimesLeavesThirtyTwoLinesAndCountsAll) {
  u64 stub = resolve(cpu, {"nvnEventFinalize"})[0];
  for (u64 i = 0; i < 40; ++i) nx::nvn::guest_call(cpu, stub, {0xE0 + i, i});
  nx::nvn::write_trace_summary();
  std::string t = trace_since_start();
  EXPECT_EQ(nvn_test::count_of(t, " nvnEventFinalize("), 32u) << t;
  const size_t first = t.find(" nvnEventFinalize(e0, 0, ");
  ASSERT_NE(first, std::string::npos) << t;
  const size_t line = t.rfind('\n', first) + 1;
  const u64 number = std::stoull(t.substr(line, first - line));
  char last[64];
  std::snprintf(last, sizeof last, "\n%8llu nvnEventFinalize(ff, 1f, ", (unsigned long long)number + 31);
  EXPECT_NE(t.find(last), std::string::npos) << last << "\n" << t;
  EXPECT_EQ(t.find("nvnEventFinalize(100, 20"), std::string::npos) << t;
  const size_t summary = t.rfind("\n# calls per proc\n");
  ASSERT_NE(summary, std::string::npos) << t;
  EXPECT_NE(t.find("\n        40 nvnEventFinalize\n", summary), std::string::npos) << t;
}

TEST_F(Lookup, DriverNameAsksTheGuestLoaderOnce) {
  resolve(cpu, {"nvnDeviceGetInteger"});  // the bootstrap call first
  u64 before = loader_calls();
  std::vector<u64> first = resolve(cpu, {"nvnPolygonStateGetFrontFace"});
  std::vector<u64> second = resolve(cpu, {"nvnPolygonStateGetFrontFace"});
  EXPECT_EQ(first, second);
  EXPECT_EQ(loader_calls() - before, no_driver() ? 0u : 1u);
  EXPECT_EQ(nx::nvn::real_proc(cpu, "nvnPolygonStateGetFrontFace"), nx::find_symbol("nvnPolygonStateGetFrontFace"));
  EXPECT_EQ(nx::nvn::real_proc(cpu, "nvnNoSuchDriverFunction"), 0u);
  EXPECT_EQ(nx::nvn::real_proc(cpu, std::string(5000, 'n').c_str()), 0u);  // too long for the page
}

// A driver whose loader first looks a name up through the host: the host's lookup runs
// the guest loader again on the same thread, which must not wait for itself.
TEST_F(Lookup, GuestLoaderMayLookUpThroughTheHost) {
  if (no_driver()) GTEST_SKIP() << "driver functions are not handed out";
  static const char kFirst[] = "nvnVertexStreamStateGetDivisor";
  *reinterpret_cast<u64*>(sdk_symbol("driver_host_first")) = reinterpret_cast<u64>(kFirst);
  std::packaged_task<u64()> lookup([] {
    nx::CPU worker = nvn_test::fresh_cpu();
    return nx::nvn::real_proc(worker, "nvnVertexStreamStateSetDivisor");
  });
  std::future<u64> result = lookup.get_future();
  std::thread runner(std::move(lookup));
  bool done = result.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!done) {
    runner.detach();
    FAIL() << "the lookup did not complete";
  }
  runner.join();
  *reinterpret_cast<u64*>(sdk_symbol("driver_host_first")) = 0;
  EXPECT_EQ(result.get(), nx::find_symbol("nvnVertexStreamStateSetDivisor"));
  EXPECT_EQ(nx::nvn::real_proc(cpu, kFirst), nx::find_symbol(kFirst));  // cached by the inner lookup
}
