// Replaced functions, thunks and guest call dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/call_trace.h"
#include "runtime/hle.h"
#include "runtime/loader.h"
#include "runtime/longjmp.h"
#include "runtime/memory.h"
#include "tests/support/child.h"

namespace {

using nx::CPU;
using nx::u64;

// The test module is loaded at this base, so an address kBase+off prints as "main+off", and the
// symbols below add "entry+…" or "second+…".
constexpr u64 kBase = 0x4000000000;

// Each replaced function below appends "who:current name;" here, and SetUp empties it, so a test
// compares the whole sequence of names seen.
std::string g_seen;  // what the host functions below saw

// Bound to module offset 0x0 through g_functions: 20 in x0 gives 41, and kBase+0x1000 gives
// (kBase+0x1000)*2+1 in the frame-callback test.
void fn_entry(CPU& cpu) { cpu.x[0] = cpu.x[0] * 2 + 1; }
void fn_second(CPU& cpu) { cpu.x[1] = 0x5EC0; }

void first_impl(CPU& cpu) { cpu.x[0] = 1; }
void second_impl(CPU& cpu) { cpu.x[0] = 2; }
// Both names are the same: within one file the registrars are built in declaration order, so reg_b
// runs last and LaterRegistrationWins expects second_impl.
nx::HleRegistrar reg_a("test_twice", nx::hle_fn<first_impl>);
nx::HleRegistrar reg_b("test_twice", nx::hle_fn<second_impl>);

void inner(CPU& cpu) {
  g_seen += std::string("inner:") + nx::hle_current_name() + ";";
  cpu.x[0] = 7;
}
// The name is recorded before and after the nested call to check that returning from test_inner
// puts "test_outer" back; 7 from inner plus 100 gives the 107 the test expects.
void outer(CPU& cpu) {
  g_seen += std::string("outer:") + nx::hle_current_name() + ";";
  nx::call(cpu, nx::hle_address("test_inner"));
  g_seen += std::string("outer:") + nx::hle_current_name() + ";";
  cpu.x[0] += 100;
}
nx::HleRegistrar reg_inner("test_inner", nx::hle_fn<inner>);
nx::HleRegistrar reg_outer("test_outer", nx::hle_fn<outer>);

// A guest long jump out of a replaced function, registered with its own runner and as a
// plain function: the name of the replaced function it ran inside comes back.
void jumps_out(CPU& cpu) { throw nx::LongJmp{cpu.x[0], 1}; }
// One registration goes through hle_fn's wrapper and one hands the function over directly, so both
// call paths are checked for restoring the name when the LongJmp escapes.
nx::HleRegistrar reg_jumps("test_jumps", nx::hle_fn<jumps_out>);
nx::HleRegistrar reg_jumps_plain("test_jumps_plain", jumps_out);
// Each caught jump must leave "test_catches" as the current name, giving the same entry twice in
// g_seen.
void catches(CPU& cpu) {
  for (const char* name : {"test_jumps", "test_jumps_plain"}) {
    try {
      nx::call(cpu, nx::hle_address(name));
    } catch (const nx::LongJmp&) {
      g_seen += std::string("caught:") + nx::hle_current_name() + ";";
    }
  }
}
nx::HleRegistrar reg_catches("test_catches", nx::hle_fn<catches>);

// Host functions for module offsets 0x0 and 0x10; the symbols give them the names "entry" and
// "second" that describe prints.
nx::ModuleFunction g_functions[] = {{0x0, fn_entry}, {0x10, fn_second}};
nx::ModuleSymbol g_symbols[] = {{"entry", 0x0, 0, nx::kSymFunction, 1, 0, {}},
                                {"second", 0x10, 0, nx::kSymFunction, 1, 0, {}}};

// One small module at the start of the modules region, loaded once per process.
void load_test_module() {
  // The static lambda runs once per process, so every fixture test shares one loaded module.
  static bool loaded = [] {
    nx::memory_init();
    static nx::ModuleInfo info{};
    info.name = "main";
    info.base = kBase;
    info.text_offset = 0;
    // Text covers 0x100 bytes, so offsets 0x0 through 0x40 used by the tests fall inside the
    // module.
    info.text_size = 0x100;
    info.rodata_offset = 0x1000;
    info.data_offset = 0x1000;
    info.data_size = 0x10;
    info.bss_offset = 0x1010;
    info.functions = g_functions;
    info.function_count = 2;
    info.symbols = g_symbols;
    info.symbol_count = 2;
    // Static so the folder holding main.bin outlives the lambda that hands its path to
    // load_modules.
    static nx::test::TempDir dir;
    // The image file is 0x1010 zero bytes, which ends where bss_offset begins.
    nx::test::write_file(dir / "main.bin", std::string(0x1010, '\0'));
    const nx::ModuleInfo* infos[] = {&info};
    nx::load_modules(infos, 1, dir.path());
    return true;
  }();
  (void)loaded;
}

// A fresh zeroed CPU for each test; the module itself is loaded only once.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    load_test_module();
    g_seen.clear();
  }
  CPU cpu{};
};

TEST_F(Dispatch, RecompiledFunctionsRunThroughTheTable) {
  cpu.x[0] = 20;
  nx::call(cpu, kBase);
  EXPECT_EQ(cpu.x[0], 41u);
  nx::call(cpu, kBase + 0x10);
  EXPECT_EQ(cpu.x[1], 0x5EC0u);
}

TEST_F(Dispatch, LaterRegistrationWins) {
  EXPECT_EQ(nx::hle_lookup("test_twice"), &second_impl);
  EXPECT_EQ(nx::hle_lookup("test_nobody"), nullptr);
  nx::call(cpu, nx::hle_address("test_twice"));
  EXPECT_EQ(cpu.x[0], 2u);
}

// Asking again, or with a fallback, returns the first thunk; thunks are 16 bytes apart inside the
// thunk region.
TEST_F(Dispatch, ANameKeepsItsFirstThunk) {
  u64 a = nx::hle_address("test_same");
  EXPECT_EQ(nx::hle_address("test_same"), a);
  EXPECT_EQ(nx::hle_address_or("test_same", first_impl), a);
  EXPECT_GE(a, nx::kThunkBase);
  EXPECT_LT(a, nx::kThunkBase + nx::kThunkSize);
  EXPECT_EQ(a % 16, 0u);
  EXPECT_STREQ(nx::thunk_name(a), "test_same");
  EXPECT_EQ(nx::describe(a), "hle:test_same");
}

// The address is taken before anything is registered, so the thunk stays a missing-import stub: a
// later registration changes hle_lookup but the call still logs and returns 0. The lr 0x14 prints
// as main+14 (second+4).
TEST_F(Dispatch, MissingStubThunkStaysAfterALateRegistration) {
  u64 a = nx::hle_address("test_late");
  static nx::HleRegistrar late("test_late", nx::hle_fn<first_impl>);
  EXPECT_EQ(nx::hle_lookup("test_late"), &first_impl);
  cpu.x[0] = 55;
  cpu.x[30] = kBase + 0x14;
  testing::internal::CaptureStderr();
  nx::call(cpu, a);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cpu.x[0], 0u);
  EXPECT_NE(err.find("missing import called: test_late (lr main+14 (second+4)) -> 0"), std::string::npos) << err;
  // A fallback given for a name already registered is not used.
  cpu.x[0] = 0;
  nx::call(cpu, nx::hle_address_or("test_twice", first_impl));
  EXPECT_EQ(cpu.x[0], 2u);
}

TEST_F(Dispatch, NestedReplacedFunctionsRestoreTheCurrentName) {
  EXPECT_EQ(nx::hle_current_name(), nullptr);
  nx::call(cpu, nx::hle_address("test_outer"));
  EXPECT_EQ(g_seen, "outer:test_outer;inner:test_inner;outer:test_outer;");
  EXPECT_EQ(cpu.x[0], 107u);
  EXPECT_EQ(nx::hle_current_name(), nullptr);
}

TEST_F(Dispatch, ALongJumpOutOfAReplacedFunctionRestoresTheName) {
  nx::call(cpu, nx::hle_address("test_catches"));
  EXPECT_EQ(g_seen, "caught:test_catches;caught:test_catches;");
  EXPECT_EQ(nx::hle_current_name(), nullptr);
  EXPECT_THROW(nx::call(cpu, nx::hle_address("test_jumps")), nx::LongJmp);
  EXPECT_EQ(nx::hle_current_name(), nullptr);
}

// The registered lambda cannot capture, so its state lives in statics; the other thread waits
// inside test_waiter while this thread checks that its own current name is still null.
TEST_F(Dispatch, CurrentNameIsPerThread) {
  static std::atomic<int> stage{0};
  static std::string other;
  static nx::HleRegistrar r("test_waiter", [](CPU&) {
    stage = 1;
    while (stage != 2) std::this_thread::yield();
  });
  std::thread t([] {
    CPU c{};
    nx::call(c, nx::hle_address("test_waiter"));
  });
  while (stage != 1) std::this_thread::yield();
  EXPECT_EQ(nx::hle_current_name(), nullptr);
  stage = 2;
  t.join();
}

// The switch turned on after the thunk was made, and off again.
TEST_F(Dispatch, TraceSwitchLogsReplacedCalls) {
  const u64 twice = nx::hle_address("test_twice");
  nx::set_trace(true);
  testing::internal::CaptureStderr();
  nx::call(cpu, twice);
  std::string err = testing::internal::GetCapturedStderr();
  nx::set_trace(false);
  EXPECT_NE(err.find("hle test_twice"), std::string::npos) << err;
  EXPECT_EQ(cpu.x[0], 2u);
  cpu.x[0] = 0;
  testing::internal::CaptureStderr();
  nx::call(cpu, twice);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("hle test_twice"), std::string::npos) << err;
  EXPECT_EQ(cpu.x[0], 2u);
}

TEST_F(Dispatch, TraceSpLogsStackAndPlace) {
  cpu.sp = 0x6800001230;
  cpu.x[19] = 0x19;
  testing::internal::CaptureStderr();
  nx::trace_sp(cpu, kBase + 0x18);
  std::string err = testing::internal::GetCapturedStderr();
  // 0x18 is 8 bytes past "second" at 0x10.
  EXPECT_NE(err.find("sp 6800001230 x19 19 at main+18 (second+8)"), std::string::npos) << err;
}

TEST_F(Dispatch, RegisterDumpShowsFourWordsALine) {
  // 31 registers plus sp make eight lines of four; the last line holds x28, x29, x30 (0x11c to
  // 0x11e) and then sp.
  for (int i = 0; i < 31; ++i) cpu.x[i] = 0x100 + i;
  cpu.sp = 0xABC;
  testing::internal::CaptureStderr();
  nx::dump_registers(cpu);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  x0  0000000000000100 0000000000000101 0000000000000102 0000000000000103\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("  x28 000000000000011c 000000000000011d 000000000000011e 0000000000000abc\n"),
            std::string::npos)
      << err;
}

// Thunks made on one thread while another dispatches to the ones already published.
TEST_F(Dispatch, ThunksGrowWhileOthersDispatch) {
  static nx::HleRegistrar r("test_count", [](CPU& c) { c.x[0] += 1; });
  u64 first = nx::hle_address("test_count");
  std::atomic<bool> done{false};
  std::thread maker([&] {
    // Each new name grows the thunk table while the main thread keeps dispatching to the first
    // one.
    for (int i = 0; i < 2000; ++i) nx::hle_address_or(("test_grow_" + std::to_string(i)).c_str(), first_impl);
    done = true;
  });
  CPU c{};
  u64 calls = 0;
  // At least 1000 calls, and more until the maker is done; each call adds 1, so x0 ends equal to
  // the call count.
  while (!done || calls < 1000) {
    nx::call(c, first);
    ++calls;
  }
  maker.join();
  EXPECT_EQ(c.x[0], calls);
  u64 last = nx::hle_address("test_grow_1999");
  c.x[0] = 9;
  nx::call(c, last);
  // test_grow_1999 was never registered, so its fallback first_impl runs and sets x0 to 1.
  EXPECT_EQ(c.x[0], 1u);
}

TEST_F(Dispatch, FrameCallbackSitesAreTracedAndTimed) {
  // Sites are keyed by the return address in x30: 0x20, 0x24 and 0x28 are callbacks that are
  // timed, and 0x30 is a child site that is only logged.
  const nx::game::CallSite callbacks[] = {{0x20, "vtable+0x110"}, {0x24, "governor-value"}, {0x28, "vtable+0xe8"}};
  const u64 children[] = {0x30};
  const nx::FrameSites sites{callbacks, 3, children, 1};
  u64 delta = 192;  // 10 us of 19.2 MHz ticks, in the object at x0
  // The delta lies 280 bytes into the object x0 points at, and the stats read it from there on
  // every call.
  std::memcpy(reinterpret_cast<void*>(kBase + 0x1000 + 280), &delta, 8);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 300; ++i) {
    cpu.x[0] = kBase + 0x1000;
    cpu.x[1] = 5;
    cpu.x[30] = kBase + 0x20;
    ASSERT_TRUE(nx::trace_frame_call(cpu, kBase, kBase, sites));  // ran the call itself
    ASSERT_EQ(cpu.x[0], (kBase + 0x1000) * 2 + 1);
    cpu.x[0] = 3;
    // x1 cycles through 1, 2 and 7 over 300 rounds, giving the 100/100/100 counts and the min/max
    // 1/7 in the stats.
    cpu.x[1] = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 7;
    cpu.x[30] = kBase + 0x24;
    ASSERT_TRUE(nx::trace_frame_call(cpu, kBase + 0x10, kBase, sites));
  }
  cpu.x[30] = kBase + 0x30;
  cpu.x[0] = 0;
  cpu.x[1] = 0;
  // Called twice, yet the expected log holds one line: each site and target pair is logged only
  // once.
  EXPECT_FALSE(nx::trace_frame_call(cpu, kBase, kBase, sites));  // children are only logged
  EXPECT_FALSE(nx::trace_frame_call(cpu, kBase, kBase, sites));
  cpu.x[30] = kBase + 0x28;
  // The target is a thunk rather than a recompiled function, so the call is not run here, although
  // the site is still logged with its hle name.
  EXPECT_FALSE(nx::trace_frame_call(cpu, nx::hle_address("test_twice"), kBase, sites));  // not recompiled
  cpu.x[30] = kBase + 0x40;
  EXPECT_FALSE(nx::trace_frame_call(cpu, kBase, kBase, sites));  // no site
  std::string err = testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t at = err.find(s); at != std::string::npos; at = err.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("frame-callback: main+20 vtable+0x110 -> main+0 (entry+0) (target 4000000000, x0 4000001000, x1 5)"), 1u)
      << err;
  EXPECT_EQ(count("frame-callback: main+24 governor-value -> main+10 (second+0)"), 1u) << err;
  EXPECT_EQ(count("frame-child: main+30 -> main+0 (entry+0) (target 4000000000, x0 0, x1 0)"), 1u) << err;
  EXPECT_EQ(count("frame-callback: main+28 vtable+0xe8 -> hle:test_twice"), 1u) << err;
  EXPECT_EQ(count("frame-callback-stats: vtable+0x110 n=300 guest-delta-us min/avg/max=10.00/10.00/10.00 host-us "
                  "avg/max="),
            1u)
      << err;
  EXPECT_EQ(count("frame-callback-stats: governor-value n=300 value[min/max]=1/7 counts[1/2/other]=100/100/100 "
                  "host-us avg/max="),
            1u)
      << err;
}

using DispatchDeath = Dispatch;

TEST_F(DispatchDeath, CallIntoTheMiddleOfAFunction) {
  cpu.x[30] = kBase + 0x10;
  cpu.x[0] = 0x1234;
  // kBase+4 lies inside "entry", so the call is fatal; the register dump and the lr are printed
  // before the FATAL line, and the process exits with code 1.
  EXPECT_EXIT(nx::call(cpu, kBase + 4), ::testing::ExitedWithCode(1),
              "  x0  0000000000001234 [0-9a-f ]+\n(.|\n)*at lr main\\+10 \\(second\\+0\\)(.|\n)*"
              "FATAL: call into the middle of a function: main\\+4 \\(entry\\+4\\) \\(lr main\\+10 "
              "\\(second\\+0\\)\\)");
}

TEST_F(DispatchDeath, CallOutsideEveryModuleAndThunk) {
  cpu.x[30] = kBase;
  EXPECT_EXIT(nx::call(cpu, 0x5000000000), ::testing::ExitedWithCode(1),
              "FATAL: call to 5000000000 \\(5000000000\\), lr main\\+0 \\(entry\\+0\\)");
  // Inside the thunk region but past the last thunk.
  EXPECT_EXIT(nx::call(cpu, nx::kThunkBase + nx::kThunkSize - 16), ::testing::ExitedWithCode(1),
              "FATAL: call to 6f000ffff0 \\(hle:\\?\\), lr main\\+0");
  // The last thunk made runs; the next address is no thunk yet.
  u64 last = nx::hle_address("dispatch_last_made");
  cpu.x[0] = 5;
  testing::internal::CaptureStderr();
  nx::call(cpu, last);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing import called: dispatch_last_made"),
            std::string::npos);
  EXPECT_EQ(cpu.x[0], 0u);
  EXPECT_EXIT(nx::call(cpu, last + 16), ::testing::ExitedWithCode(1),
              "FATAL: call to 6f[0-9a-f]+ \\(hle:\\?\\), lr main\\+0");
}

TEST_F(DispatchDeath, UntranslatedInstruction) {
  cpu.x[30] = kBase + 0x10;
  EXPECT_EXIT(nx::unimpl(cpu, kBase + 8, "ldaxp x0, x1, [x2]"), ::testing::ExitedWithCode(1),
              "  x28 (.|\n)*FATAL: unimplemented instruction at main\\+8 \\(entry\\+8\\): ldaxp x0, x1, "
              "\\[x2\\] \\(lr main\\+10 \\(second\\+0\\)\\)");
}

TEST(Thunks, RegionHoldsExactly65536) {
  // The threadsafe style runs the test in a new process, so thunks made by earlier tests do not
  // use up the table.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process without earlier thunks
  EXPECT_EXIT(
      {
        u64 last = 0;
        for (u64 i = 0; i < nx::kMaxThunks; ++i) last = nx::hle_address(("n" + std::to_string(i)).c_str());
        if (last != nx::kThunkBase + nx::kThunkSize - 16) std::_Exit(3);
        CPU cpu{};
        cpu.x[0] = 5;
        nx::call(cpu, last);  // the last thunk of a full table still runs
        if (cpu.x[0] != 0) std::_Exit(5);
        if (nx::hle_address("n0") != nx::kThunkBase) std::_Exit(4);
        nx::hle_address("one more");
      },
      ::testing::ExitedWithCode(1), "FATAL: out of HLE thunks");
}

}  // namespace
